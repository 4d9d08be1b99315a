/*
 * Drives a ChatApp the way a window would, on a private clock that only moves forward: 16 ms per
 * painted frame, 5 ms per event, and whatever advance adds. send pairs each event with the frame
 * that follows it, so hit_regions always reflect the latest layout. The locating helpers read
 * those regions to turn a tag and id into a point. The pointer helpers build Move/Press/Release
 * sequences on top of send. The constructor paints once, so regions exist before the first lookup.
 */
#pragma once

// Drives ChatApp as the window does: whole frames at a pinned clock, and events between
// them, positioned on the hit regions the last frame recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/tests/test_frame.hpp"

namespace chat::testing {

struct InputHarness {
    std::unique_ptr<ChatApp> app;
    Frame frame;
    // Starts 10 s past a default Instant and then only increases.
    orvu_ui::Instant now = orvu_ui::Instant{} + std::chrono::seconds(10);

    explicit InputHarness(std::unique_ptr<ChatApp> a, uint32_t w = 1280, uint32_t h = 800)
        : app(std::move(a)), frame(w, h) {
        // Without this first frame the app would have recorded no hit regions, and center_of would
        // fail.
        paint();
    }
    // The demo workspace in its default view (no thread open).
    static InputHarness demo(uint32_t w = 1280, uint32_t h = 800) {
        auto a = ChatApp::create_base();
        // The base app may open with a thread; clearing it gives the no-thread default view.
        a->view().open_thread.reset();
        return InputHarness(std::move(a), w, h);
    }

    ViewState& v() { return app->view(); }
    automerge::Document& doc() { return *app->document(); }

    // Moves time without painting, so a test can step past a delay and then choose when the next
    // frame runs.
    void advance(std::chrono::milliseconds ms) { now += ms; }
    void paint() {
        now += std::chrono::milliseconds(16);
        frame.run(*app, now);
    }
    bool event(const orvu_ui::Event& e) {
        now += std::chrono::milliseconds(5);
        // The event is stamped with the harness clock after the 5 ms step.
        return app->handle_event(e, orvu_ui::EventContext{1, now, nullptr});
    }
    // Sends the event and paints the frame that follows, as the window does.
    bool send(const orvu_ui::Event& e) {
        // Returns whether the event was handled, measured before the paint, which can itself
        // change state.
        bool handled = event(e);
        paint();
        return handled;
    }
    bool key(orvu_ui::Key k, orvu_ui::Modifiers mods = {}, std::string character = {}) {
        orvu_ui::KeyEvent e;
        e.key = k;
        e.modifiers = mods;
        e.character = std::move(character);
        return send(e);
    }
    bool ctrl(const char* character) {
        orvu_ui::Modifiers mods;
        mods.control = true;
        // Control plus a character is sent as a Character key that carries the character as text.
        return key(orvu_ui::Key::Character, mods, character);
    }
    bool shift(orvu_ui::Key k) {
        orvu_ui::Modifiers mods;
        mods.shift = true;
        return key(k, mods);
    }
    // Text as the keyboard delivers it: one text event per character.
    void type(std::string_view text) {
        // The UTF-8 lead byte sets how many bytes make up one character: 0xF0 and up gives 4, 0xE0
        // gives 3, 0xC0 gives 2, anything else 1. For example, "é" starts with 0xC3, so both of
        // its bytes go in one text event.
        size_t i = 0;
        while (i < text.size()) {
            size_t n = 1;
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0xF0)
                n = 4;
            else if (c >= 0xE0)
                n = 3;
            else if (c >= 0xC0)
                n = 2;
            send(orvu_ui::TextInputEvent{std::string(text.substr(i, n))});
            i += n;
        }
    }
    const HitRegion* region(HitTag tag, std::string_view id = {}) const {
        const HitRegion* found = nullptr;
        for (const auto& r : app->hit_regions())
            if (r.target.tag == tag && (id.empty() || r.target.id == id)) found = &r;
        return found;
    }
    orvu_ui::Point center_of(HitTag tag, std::string_view id = {}) {
        const HitRegion* r = region(tag, id);
        // Records a failure but carries on. The fallback point (-1,-1) lies outside the window.
        EXPECT_NE(r, nullptr) << hit_tag_name(tag) << " " << id;
        return r ? r->rect.center() : orvu_ui::Point{-1, -1};
    }
    orvu_ui::Point center_of_reaction(std::string_view msg, std::string_view emoji) {
        for (const auto& r : app->hit_regions())
            if (r.target.tag == HitTag::Reaction && r.target.id == msg && r.target.second == emoji)
                return r.rect.center();
        ADD_FAILURE() << "no reaction chip " << emoji;
        return {-1, -1};
    }
    // The largest region of a tag (Dismiss is recorded in pieces around what it closes).
    orvu_ui::Point center_of_largest(HitTag tag) {
        const HitRegion* best = nullptr;
        for (const auto& r : app->hit_regions())
            if (r.target.tag == tag &&
                (!best || r.rect.width() * r.rect.height() > best->rect.width() * best->rect.height()))
                best = &r;
        EXPECT_NE(best, nullptr) << hit_tag_name(tag);
        return best ? best->rect.center() : orvu_ui::Point{-1, -1};
    }
    bool pointer(orvu_ui::PointerEvent::Kind kind, orvu_ui::Point at,
                 orvu_ui::PointerButton button = orvu_ui::PointerButton::Primary) {
        orvu_ui::PointerEvent e;
        e.kind = kind;
        e.button = button;
        e.x = static_cast<float>(at.x);
        e.y = static_cast<float>(at.y);
        return send(e);
    }
    bool click_at(orvu_ui::Point at, orvu_ui::PointerButton button = orvu_ui::PointerButton::Primary) {
        // Moving first makes hover state match the press, as a real pointer would. Only the
        // press's handled flag is returned; the move's and the release's are dropped.
        pointer(orvu_ui::PointerEvent::Kind::Move, at);
        bool handled = pointer(orvu_ui::PointerEvent::Kind::Press, at, button);
        pointer(orvu_ui::PointerEvent::Kind::Release, at, button);
        return handled;
    }
    bool click(HitTag tag, std::string_view id = {}) { return click_at(center_of(tag, id)); }
    bool right_click(HitTag tag, std::string_view id = {}) {
        return click_at(center_of(tag, id), orvu_ui::PointerButton::Secondary);
    }
    // A press on a channel row dragged `dx` to the right (negative: left) and released.
    void drag_row(std::string_view channel, double dx) {
        orvu_ui::Point at = center_of(HitTag::Channel, channel);
        // Each of the four steps paints a frame. The halfway move gives the row an intermediate
        // position before the final one. A negative dx drags left, which is the swipe direction.
        pointer(orvu_ui::PointerEvent::Kind::Press, at);
        pointer(orvu_ui::PointerEvent::Kind::Move, {at.x + dx / 2, at.y});
        pointer(orvu_ui::PointerEvent::Kind::Move, {at.x + dx, at.y});
        pointer(orvu_ui::PointerEvent::Kind::Release, {at.x + dx, at.y});
    }
    // Chooses the open context menu's item with this label, by the pointer.
    void choose(std::string_view label) {
        // In a void function ASSERT_TRUE returns early, so the menu dereference below never runs
        // without a menu.
        ASSERT_TRUE(v().context_menu.has_value());
        const auto& menu = v().context_menu->menu;
        const auto& items = menu.items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].label == label) {
                // The label must appear both among the menu items and among the accessibility
                // nodes. The node supplies the on-screen rectangle to click. If no node has the
                // label, the loop falls through to FAIL.
                for (const auto& node : menu.accessibility_nodes())
                    if (node.label == label) {
                        click_at(node.rect.center());
                        return;
                    }
            }
        FAIL() << "no menu item " << label;
    }
    const orvu::chat::Message* last_message() const {
        const auto& list = app->snapshot().messages;
        // Null when the snapshot holds no messages, so callers that dereference it rely on a send
        // having happened.
        return list.empty() ? nullptr : &list.back();
    }
};

}  // namespace chat::testing
