// Keyboard focus without the pointer: the nodes Tab walks (the labelled regions of the last
// paint), the Tab step, and the channel order that gestures index.

#include <algorithm>
#include <set>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/input_rules.hpp"

namespace chat {

std::vector<const HitRegion*> ChatApp::focus_nodes() const {
    std::vector<const HitRegion*> nodes;
    std::set<std::string> seen;
    for (const auto& region : m_view.hit_regions) {
        if (region.opaque || !accessible_label(region.target)) continue;
        // A control recorded in pieces (or twice) is one node.
        auto id = node_id(region.target);
        std::string key = id ? *id : std::string();
        if (region.target.side == ComposerSide::Thread) key += "#thread";
        if (!seen.insert(key).second) continue;
        nodes.push_back(&region);
    }
    return nodes;
}

bool ChatApp::tab_focus(bool backwards) {
    ViewState& v = m_view;
    auto nodes = focus_nodes();
    v.synthetic_focus = next_focus_index(v.synthetic_focus, nodes.size(), backwards);
    if (!v.synthetic_focus) return true;
    HitTag tag = nodes[*v.synthetic_focus]->target.tag;
    if (tag == HitTag::FocusMain) {
        v.thread_focus = false;
        apply_focus_rule();
    } else if (tag == HitTag::FocusThread) {
        v.thread_focus = true;
        apply_focus_rule();
    } else {
        v.composer.set_focused(false);
        v.thread_composer.set_focused(false);
    }
    return true;
}

std::vector<const orvu::chat::Channel*> ChatApp::gesture_channel_order() const {
    std::vector<const orvu::chat::Channel*> order;
    for (const auto& c : m_snapshot.channels)
        if (c.workspace == m_view.selected_workspace && !c.archived) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->order < b->order; });
    return order;
}

}  // namespace chat
