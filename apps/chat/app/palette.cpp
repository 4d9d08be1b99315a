// The command palette's behaviour: opening, what it offers, filtering per keystroke, and
// running the highlighted entry (a result opens, an action dispatches or asks for its text).

#include <orvu_ui/action_host.hpp>

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"

namespace chat {

namespace oc = orvu::chat;
using orvu_ui::Key;

namespace {

constexpr std::string_view query_placeholder = "Search conversations, messages, people, or run a command…";

// Empty text counts as blank, since find_first_not_of then returns npos.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

// Closes every other popup first and starts from a fresh state; filtering at once fills the list
// for the empty query.
void ChatApp::open_palette() {
    ViewState& v = m_view;
    v.context_menu.reset();
    v.emoji_picker_open = false;
    v.emoji_picker_target.reset();
    v.history_popup_target.reset();
    v.attachment_tray_open = false;
    v.palette = PaletteState{};
    v.palette.open = true;
    v.palette.input.set_placeholder(std::string(query_placeholder));
    apply_focus_rule();
    palette_filter();
}

void ChatApp::close_palette() {
    // Resetting the whole state means nothing typed or selected survives to the next opening.
    m_view.palette = PaletteState{};
    apply_focus_rule();
}

void ChatApp::palette_sources() {
    PaletteState& p = m_view.palette;
    // Rebuilt only when the snapshot generation changed since the last build; with no document,
    // what was built before is kept.
    if (!m_document || p.actions_generation == m_snapshot_generation) return;
    p.actions_generation = m_snapshot_generation;
    const Snapshot& s = m_snapshot;
    // The index gets each conversation's messages through the cache on demand.
    m_search_index.update(s.workspaces, s.channels, s.categories, s.all_people,
                          [&](const oc::Channel& c) { return m_channel_cache.messages(*m_document, c.id); });

    // The actions of what is in view: its conversation (and call), the thread's message, the
    // call the person is in, the conversation's category and the workspace.
    p.actions.clear();
    auto offer = [&](const orvu_actions::Resource& r) {
        for (const auto& a : r.actions()) {
            // Open actions are left out of the Actions section.
            if (a.id() == "open" || a.id() == "open-message") continue;
            PaletteEntry e;
            e.kind = PaletteEntry::Kind::Action;
            e.section = "Actions";
            e.title = a.label();
            e.subtitle = r.display_name();
            e.resource = r.address();
            e.action = a.id();
            e.destructive = a.is_destructive();
            p.actions.push_back(std::move(e));
        }
    };
    const ViewState& v = m_view;
    const oc::Channel* channel = find_channel(v.selected_channel);
    // In the inbox no conversation is in view, so its actions are not offered.
    if (channel && !v.inbox_open)
        if (auto r = resolve_resource("chat.channel:" + channel->id)) {
            offer(*r);
            for (const auto& child : r->children()) offer(child);
        }
    if (v.open_thread)
        if (auto r = resolve_resource("chat.message:" + *v.open_thread)) offer(*r);
    // A call in another conversation is offered on its own; the shown conversation's call comes in
    // as one of its children above.
    if (v.call.in_call && (!channel || v.call.channel != channel->id))
        if (auto r = resolve_resource("chat.call:" + v.call.channel)) offer(*r);
    if (channel && !channel->category.empty())
        if (auto r = resolve_resource("chat.category:" + channel->category)) offer(*r);
    if (const auto* w = find_workspace(v.selected_workspace)) {
        oc::TreeSource source = tree_source();
        // Only the workspace's own actions: its children are offered above when in view.
        if (auto r = oc::resolve_resource(source, "chat.workspace:" + w->id)) {
            // Children are cleared on this copy so conversations and categories are not all
            // offered.
            r->children().clear();
            offer(*r);
        }
    }

    // What actions are called, so a query can be told apart into an action and a resource
    // elsewhere: one resource of each kind shows every kind's labels.
    p.action_labels.clear();
    auto learn = [&](const std::string& address) {
        if (auto r = resolve_resource(address))
            for (const auto& a : r->actions()) p.action_labels.push_back(a.label());
    };
    for (const auto& e : p.actions) p.action_labels.push_back(e.title);
    // One resource of each kind is enough, as each kind's resources share the same action labels.
    if (!s.channels.empty()) learn("chat.channel:" + s.channels.front().id);
    for (const auto& c : s.channels)
        if (c.is_voice) {
            learn("chat.call:" + c.id);
            break;
        }
    if (!s.categories.empty()) learn("chat.category:" + s.categories.front().id);
    if (!s.all_people.empty()) learn("chat.person:" + s.all_people.front().id);
    if (!s.messages.empty()) learn("chat.message:" + s.messages.back().id);
    // Sorting then unique leaves each label once.
    std::sort(p.action_labels.begin(), p.action_labels.end());
    p.action_labels.erase(std::unique(p.action_labels.begin(), p.action_labels.end()), p.action_labels.end());
}

// Actions of resources out of view, reached by naming both: "mute design-crit" offers Mute
// for #design-crit. The query's first or last words (up to three) must name an action; the
// rest finds the resource through the catalog, and only resources whose own name matches
// those words are offered, so a message that merely mentions them is not.
void ChatApp::palette_actions_elsewhere(std::string_view query,
                                        std::vector<std::pair<uint32_t, PaletteEntry>>& out) {
    PaletteState& p = m_view.palette;
    std::vector<std::string> words =
        orvu_ui::search::index_tokens(orvu_ui::search::normalize_search_text(query));
    auto join = [&](size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to; ++i) text += (text.empty() ? "" : " ") + words[i];
        return text;
    };
    auto names_an_action = [&](const std::string& verb) {
        return std::any_of(p.action_labels.begin(), p.action_labels.end(), [&](const std::string& label) {
            return palette_match_score(verb, label, {}) > 0;
        });
    };
    constexpr size_t max_action_words = 3;
    constexpr size_t resources_per_split = 4;
    std::vector<std::pair<std::string, std::string>> splits;  // (action words, resource words)
    // For "mute design crit" the splits are (mute | design crit), (crit | mute design), (mute
    // design | crit) and (design crit | mute). n stays below the word count, so a one-word query
    // makes no splits and every split keeps a resource word.
    for (size_t n = 1; n < words.size() && n <= max_action_words; ++n) {
        splits.emplace_back(join(0, n), join(n, words.size()));
        splits.emplace_back(join(words.size() - n, words.size()), join(0, words.size() - n));
    }
    std::vector<std::string> seen;
    for (const auto& split : splits) {
        // Named, not bound: Clang 14 cannot capture structured bindings in the lambda below.
        const std::string& verb = split.first;
        const std::string& rest = split.second;
        // Checking the verb against known labels first avoids a catalog query for splits that name
        // no action.
        if (!names_an_action(verb)) continue;
        auto page = m_search_index.catalog().query_page(rest, 0, 16, 16);
        size_t taken = 0;
        for (const auto& hit : page.hits) {
            if (taken == resources_per_split) break;
            // Hits without an action are skipped, and seen keeps a resource found by several
            // splits from being offered twice.
            if (!hit.result.action || std::find(seen.begin(), seen.end(), hit.key) != seen.end()) continue;
            auto r = resolve_resource(hit.key);
            if (!r) continue;
            std::string name = r->display_name() + " " + hit.result.title;
            // The resource words must match the resource's name or the hit's title, not just any
            // text the catalog indexed.
            if (palette_match_score(rest, name, {}) == 0) continue;
            seen.push_back(hit.key);
            ++taken;
            // The resource's own actions and its children's (a voice channel's call).
            auto offer = [&](const orvu_actions::Resource& of) {
                for (const auto& a : of.actions()) {
                    if (a.id() == "open" || a.id() == "open-message") continue;
                    // Only actions whose label matches the verb are offered.
                    if (palette_match_score(verb, a.label(), {}) == 0) continue;
                    PaletteEntry e;
                    e.kind = PaletteEntry::Kind::Action;
                    e.section = "Actions";
                    e.title = a.label();
                    e.subtitle = of.display_name();
                    e.resource = of.address();
                    e.action = a.id();
                    e.destructive = a.is_destructive();
                    // Ranked by the whole query against the label, with the resource name as
                    // subtitle.
                    out.emplace_back(palette_match_score(query, e.title, name), std::move(e));
                }
            };
            offer(*r);
            for (const auto& child : r->children()) offer(child);
        }
    }
}

void ChatApp::palette_filter() {
    PaletteState& p = m_view.palette;
    palette_sources();
    std::string query = p.input.text();
    // Recording the query lets Enter tell whether the list is stale.
    p.filtered_query = query;
    p.filtered_generation = m_snapshot_generation;
    p.entries.clear();
    // Each new filtering highlights the first entry and scrolls to the top.
    p.highlighted = 0;
    p.first_shown = 0;

    std::vector<std::pair<uint32_t, PaletteEntry>> matched;
    // A zero score means no match and drops the action.
    for (const PaletteEntry& action : p.actions)
        if (uint32_t score = palette_match_score(query, action.title, action.subtitle))
            matched.emplace_back(score, action);
    if (!blank(query)) palette_actions_elsewhere(query, matched);
    // The stable sort keeps in-view actions ahead of equal-scoring ones found elsewhere.
    std::stable_sort(matched.begin(), matched.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // An empty query lists every in-view action; a typed one caps actions at palette_max_actions
    // so results still get room.
    size_t action_limit = blank(query) ? p.actions.size() : palette_max_actions;
    for (size_t i = 0; i < matched.size() && p.entries.size() < action_limit; ++i)
        if (std::find(p.entries.begin(), p.entries.end(), matched[i].second) == p.entries.end())
            p.entries.push_back(std::move(matched[i].second));
    // The empty query shows actions only.
    if (blank(query)) return;

    // The catalog ranks by any indexed word; among its best, what the row's own title
    // matches comes first, so "desgn crit" puts #design-crit before everything in "Acme Design".
    auto page = m_search_index.catalog().query_page(query, 0, 64, 64);
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = 0; i < page.hits.size(); ++i)
        order.emplace_back(palette_match_score(query, page.hits[i].result.title, {}), i);
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // Cut after reordering by title so the best title matches survive.
    if (order.size() > palette_max_results) order.resize(palette_max_results);
    for (auto [score, index] : order) {
        auto& hit = page.hits[index];
        // Hits without an action are dropped, so fewer than palette_max_results rows may appear.
        if (!hit.result.action) continue;
        PaletteEntry e;
        e.kind = PaletteEntry::Kind::Result;
        e.section = hit.result.section;
        e.title = hit.result.title;
        e.subtitle = hit.result.subtitle.value_or("");
        e.resource = hit.result.action->resource;
        e.action = hit.result.action->action;
        p.entries.push_back(std::move(e));
    }
}

void ChatApp::palette_move(int step) {
    PaletteState& p = m_view.palette;
    if (p.entries.empty()) return;
    // Clamped, not wrapped: ArrowUp on the first entry stays there, and PageDown past the end
    // stops on the last.
    long next = static_cast<long>(p.highlighted) + step;
    p.highlighted = static_cast<size_t>(std::clamp(next, 0L, static_cast<long>(p.entries.size()) - 1));
    // Keeps the highlight inside the shown window; with 8 visible rows, moving to 10 sets
    // first_shown to 3.
    if (p.highlighted < p.first_shown) p.first_shown = p.highlighted;
    if (p.highlighted >= p.first_shown + palette_visible_rows)
        p.first_shown = p.highlighted + 1 - palette_visible_rows;
    // Any move cancels a pending destructive confirmation.
    p.confirming.reset();
}

void ChatApp::palette_run(size_t index) {
    PaletteState& p = m_view.palette;
    if (index >= p.entries.size()) return;
    PaletteEntry entry = p.entries[index];
    p.highlighted = index;
    // Results resolve through resolve_open_only, actions through the full resource tree.
    auto resource = entry.kind == PaletteEntry::Kind::Result ? resolve_open_only(entry.resource)
                                                             : resolve_resource(entry.resource);
    const orvu_actions::ActionSpec* spec = resource ? resource->action(entry.action) : nullptr;
    // The resource or action may have gone since the list was built.
    if (!spec) {
        p.error = "That is no longer there.";
        return;
    }
    // Actions taking text switch the palette into prompt mode; the next Enter goes to
    // palette_submit_prompt with the field's text.
    if (spec->takes_text()) {
        p.prompting = entry;
        p.prompt_label = spec->label() + " \u00B7 " + spec->argument_label();
        p.error.reset();
        p.confirming.reset();
        p.input.clear();
        p.input.set_placeholder(spec->placeholder());
        return;
    }
    // A destructive action needs two Enters on the same entry: the first arms it, and moving or
    // typing disarms it.
    if (spec->is_destructive() && p.confirming != entry) {
        p.confirming = entry;
        p.error = "Press Enter again to " + spec->label() + " (" + entry.subtitle + ").";
        return;
    }
    auto encoded = spec->invoke();
    if (encoded.is_error()) {
        p.error = encoded.error().message;
        return;
    }
    // On failure the palette stays open with the message, and a destructive action must be
    // confirmed again.
    if (auto error = run_encoded(encoded.value())) {
        p.error = *error;
        p.confirming.reset();
        return;
    }
    close_palette();
}

void ChatApp::palette_submit_prompt() {
    PaletteState& p = m_view.palette;
    // Only called while prompting is set; the action is resolved again since the document may have
    // changed while typing.
    auto resource = resolve_resource(p.prompting->resource);
    const orvu_actions::ActionSpec* spec = resource ? resource->action(p.prompting->action) : nullptr;
    if (!spec || !spec->takes_text()) {
        p.error = "That is no longer there.";
        return;
    }
    // A refused or failed argument stays in the field to be corrected.
    auto encoded = spec->invoke(orvu_actions::ActionArgs::with_text(p.input.text()));
    if (encoded.is_error()) {
        std::string why = encoded.error().message;
        // Capitalises the first letter and adds a full stop: "empty name" becomes "Empty name.".
        if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        p.error = why + ".";
        return;
    }
    if (auto error = run_encoded(encoded.value())) {
        p.error = *error;
        return;
    }
    close_palette();
}

// Returns whether the palette consumed the event; every key and text event is consumed while it is
// open.
bool ChatApp::route_to_palette(const orvu_ui::Event& event, const orvu_ui::EventContext& context) {
    PaletteState& p = m_view.palette;
    if (const auto* key = std::get_if<orvu_ui::KeyEvent>(&event)) {
        // Key releases are swallowed so they do not reach the view behind.
        if (!key->pressed) return true;
        const auto& mods = key->modifiers;
        // Escape or Ctrl+K closes the palette.
        if (key->key == Key::Escape || (mods.control && key->key == Key::Character &&
                                        (key->character == "k" || key->character == "K"))) {
            close_palette();
            return true;
        }
        if (key->key == Key::ArrowDown || key->key == Key::ArrowUp) {
            // While prompting, the list is fixed and moving is ignored.
            if (!p.prompting) palette_move(key->key == Key::ArrowDown ? 1 : -1);
            return true;
        }
        if (key->key == Key::PageDown || key->key == Key::PageUp) {
            if (!p.prompting)
                palette_move(static_cast<int>(palette_visible_rows) * (key->key == Key::PageDown ? 1 : -1));
            return true;
        }
        // If the text changed since the last filtering, Enter first refilters instead of running
        // an entry from the old list.
        if (key->key == Key::Enter) {
            if (p.prompting)
                palette_submit_prompt();
            else if (p.filtered_query != p.input.text())
                palette_filter();
            else
                palette_run(p.highlighted);
            return true;
        }
        // Tab is consumed and does nothing.
        if (key->key == Key::Tab) return true;
    }
    if (std::holds_alternative<orvu_ui::KeyEvent>(event) ||
        std::holds_alternative<orvu_ui::TextInputEvent>(event) ||
        std::holds_alternative<orvu_ui::CompositionEvent>(event)) {
        p.input.handle_event(event, context);
        (void)p.input.take_submit();
        // Only a change of text clears the error and confirmation; while prompting the text is an
        // argument, so the list is not refiltered.
        if (p.input.take_dirty()) {
            p.error.reset();
            p.confirming.reset();
            if (!p.prompting) palette_filter();
        }
        return true;
    }
    if (std::holds_alternative<orvu_ui::WheelEvent>(event)) {
        if (const auto* wheel = std::get_if<orvu_ui::WheelEvent>(&event))
            palette_move(wheel->dy > 0 ? -1 : wheel->dy < 0 ? 1 : 0);
        return true;
    }
    // Other events, such as pointer ones, are left to the caller.
    return false;
}

}  // namespace chat
