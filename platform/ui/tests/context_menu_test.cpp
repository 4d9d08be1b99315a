/*
 * Drives `ContextMenu` through keyboard, pointer and accessibility paths. The menu opens at a
 * point, optionally clamped to bounds. `handle_event` reports whether it consumed an event and
 * which item index was chosen. Choosing, Escape or an outside press closes it, and pointer
 * positions arrive in physical pixels and are divided by the context's scale.
 */
#include <gtest/gtest.h>

#include "orvu_ui/context_menu.hpp"

namespace {

using namespace orvu_ui;

// Three items; the true fourth field marks "Delete" destructive, as the accessibility nodes show.
ContextMenu channel_menu() {
    ContextMenu menu;
    menu.push({"delete", "Delete", "✕", true});
    menu.push({"archive", "Archive / unarchive", "", false});
    menu.push({"rename", "Rename", "✎", false});
    return menu;
}

KeyEvent key(Key k) {
    KeyEvent e;
    e.key = k;
    return e;
}

PointerEvent pointer(PointerEvent::Kind kind, Point at, PointerButton button = PointerButton::Primary) {
    PointerEvent p;
    p.kind = kind;
    p.x = static_cast<float>(at.x);
    p.y = static_cast<float>(at.y);
    p.button = button;
    return p;
}

TEST(ContextMenu, KeyboardMovesWrapsChoosesAndEscapes) {
    // The first field is the scale; 1.0 means pointer coordinates are already logical.
    const EventContext ctx{1.0, {}, nullptr};
    ContextMenu menu = channel_menu();
    menu.open_at({100, 100});
    ASSERT_TRUE(menu.is_open());
    // With nothing highlighted, ArrowUp starts at the last item, index 2.
    EXPECT_TRUE(menu.handle_event(key(Key::ArrowUp), ctx).consumed);
    EXPECT_EQ(menu.highlighted(), 2u) << "up from nothing starts at the last item";
    // Down from the last item wraps to 0; the next Down reaches 1, which Enter then chooses.
    menu.handle_event(key(Key::ArrowDown), ctx);
    EXPECT_EQ(menu.highlighted(), 0u) << "wraps around";
    menu.handle_event(key(Key::ArrowDown), ctx);
    auto chosen = menu.handle_event(key(Key::Enter), ctx);
    EXPECT_TRUE(chosen.consumed);
    EXPECT_EQ(chosen.chosen, 1u);
    EXPECT_FALSE(menu.is_open()) << "choosing closes the menu";

    menu.open_at({100, 100});
    auto nothing = menu.handle_event(key(Key::Enter), ctx);
    EXPECT_FALSE(nothing.chosen.has_value()) << "Enter with nothing highlighted chooses nothing";
    EXPECT_TRUE(menu.handle_event(key(Key::Escape), ctx).consumed);
    EXPECT_FALSE(menu.is_open());
    // A closed menu consumes no events, so keys pass on to what lies beneath.
    EXPECT_FALSE(menu.handle_event(key(Key::ArrowDown), ctx).consumed) << "a closed menu takes nothing";
}

TEST(ContextMenu, PointerHighlightsChoosesAndClosesOnOutsidePress) {
    ContextMenu menu = channel_menu();
    menu.open_at({50, 60});
    Rect box = menu.rect();
    // Ten units above the bottom edge falls in the last row.
    Point third{box.center().x, box.y1 - 10};
    const EventContext ctx{1.0, {}, nullptr};
    EXPECT_TRUE(menu.handle_event(pointer(PointerEvent::Kind::Move, third), ctx).consumed);
    EXPECT_EQ(menu.highlighted(), 2u);
    auto chosen = menu.handle_event(pointer(PointerEvent::Kind::Press, third), ctx);
    EXPECT_EQ(chosen.chosen, 2u);

    menu.open_at({50, 60});
    // A secondary press is swallowed without choosing, and the menu stays open.
    auto secondary =
        menu.handle_event(pointer(PointerEvent::Kind::Press, third, PointerButton::Secondary), ctx);
    EXPECT_TRUE(secondary.consumed);
    EXPECT_FALSE(secondary.chosen.has_value());
    EXPECT_TRUE(menu.is_open());
    // An outside press closes the menu but is not consumed, so the widget underneath still gets
    // it.
    auto outside = menu.handle_event(pointer(PointerEvent::Kind::Press, {box.x1 + 50, box.y1 + 50}), ctx);
    EXPECT_FALSE(outside.consumed) << "the press belongs to what lies under it";
    EXPECT_FALSE(menu.is_open());

    // Physical pixels at scale 2.
    menu.open_at({50, 60});
    const EventContext hidpi{2.0, {}, nullptr};
    // At scale 2 the doubled coordinates map back to the same third row.
    auto scaled = menu.handle_event(pointer(PointerEvent::Kind::Press, {third.x * 2, third.y * 2}), hidpi);
    EXPECT_EQ(scaled.chosen, 2u);
}

TEST(ContextMenu, ClampedOpeningStaysInsideTheBounds) {
    const Rect bounds{0, 0, 400, 300};
    const struct {
        const char* name;
        Point at;
    } cases[] = {{"top_left", {0, 0}},
                 {"bottom_right", {399, 299}},
                 {"right_edge", {390, 20}},
                 {"bottom_edge", {20, 290}},
                 {"outside", {900, -50}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextMenu menu = channel_menu();
        menu.open_at_clamped(c.at, bounds);
        Rect r = menu.rect();
        EXPECT_GE(r.x0, bounds.x0);
        EXPECT_GE(r.y0, bounds.y0);
        EXPECT_LE(r.x1, bounds.x1);
        EXPECT_LE(r.y1, bounds.y1);
    }
    ContextMenu tiny = channel_menu();
    tiny.open_at_clamped({5, 5}, Rect{0, 0, 20, 20});
    // When the menu cannot fit, it is pinned to the bounds' top-left corner.
    EXPECT_GE(tiny.rect().x0, 0) << "a menu larger than its bounds starts at their corner";

    // Opened before the window had a size, then moved inside it as if opened clamped,
    // keeping the item under the keyboard highlight.
    ContextMenu early = channel_menu();
    // Down from no highlight selects item 0. `keep_inside` must then match opening clamped, both
    // in position and in keeping that highlight.
    early.open_at({390, 290});
    ASSERT_TRUE(early.handle_event(key(Key::ArrowDown), {}).consumed);
    early.keep_inside(bounds);
    ContextMenu clamped = channel_menu();
    clamped.open_at_clamped({390, 290}, bounds);
    EXPECT_EQ(early.rect(), clamped.rect());
    EXPECT_EQ(early.highlighted(), std::optional<size_t>(0));
    Rect inside = early.rect();
    early.keep_inside(Rect{0, 0, 1000, 1000});
    EXPECT_EQ(early.rect(), inside) << "a menu that fits stays where it is";

    // Opening with no items leaves the menu closed.
    ContextMenu empty;
    empty.open_at({1, 1});
    EXPECT_FALSE(empty.is_open()) << "a menu with no items does not open";
}

TEST(ContextMenu, AccessibilityNodesAndSemanticActions) {
    ContextMenu menu = channel_menu();
    EXPECT_TRUE(menu.accessibility_nodes().empty()) << "closed menus have no nodes";
    menu.open_at({10, 10});
    auto nodes = menu.accessibility_nodes();
    ASSERT_EQ(nodes.size(), 3u);
    // Node ids are "context-menu:item:" followed by the item's id.
    EXPECT_EQ(nodes[0].node_id, "context-menu:item:delete");
    EXPECT_TRUE(nodes[0].destructive);
    EXPECT_EQ(nodes[2].label, "Rename");
    EXPECT_FALSE(menu.perform_semantic_action("context-menu:item:nope").has_value());
    // A semantic action returns the matching item's index and closes the menu; an unknown id
    // returns nothing.
    EXPECT_EQ(menu.perform_semantic_action("context-menu:item:rename"), 2u);
    EXPECT_FALSE(menu.is_open());
}

}  // namespace
