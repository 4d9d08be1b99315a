#pragma once

// A context menu: a small floating list of commands opened at the pointer. It handles its
// own pointer and keyboard input (arrows, Home/End, Enter, Escape), closes itself when an
// item is chosen or the user clicks elsewhere, and yields the chosen item's index.

#include <optional>
#include <string>
#include <vector>

#include "orvu_ui/event.hpp"
#include "orvu_ui/geometry.hpp"
#include "orvu_ui/widget.hpp"

namespace orvu_ui {

struct ContextMenuItem {
    std::string id;  // accessibility node id suffix: the node is "context-menu:item:" + id
    std::string label;
    std::string icon;  // a short glyph drawn before the label (may be empty)
    bool destructive = false;
};

// One item of the menu as assistive clients see it.
struct ContextMenuNode {
    std::string node_id;  // "context-menu:item:" + the item's id
    std::string label;
    Rect rect;
    bool destructive = false;
};

class ContextMenu {
  public:
    // Removes every item (and closes the menu).
    void clear();
    void push(ContextMenuItem item);
    [[nodiscard]] const std::vector<ContextMenuItem>& items() const { return m_items; }

    // Opens with its top-left corner at `point` (logical pixels).
    void open_at(Point point);
    // Opens at `point`, moved so that the whole menu stays inside `bounds` (flipped to the
    // left or above the point when it would overflow).
    void open_at_clamped(Point point, Rect bounds);
    // Moves an open menu back inside `bounds` as open_at_clamped would have placed it from
    // the same point, keeping its highlight: for a menu opened before its window had a size,
    // or a window that shrank under it. Does nothing when the menu is closed or already fits.
    void keep_inside(Rect bounds);
    void close();
    [[nodiscard]] bool is_open() const { return m_open; }

    struct Outcome {
        bool consumed = false;         // the menu used the event
        std::optional<size_t> chosen;  // an item was chosen (the menu has closed)
    };
    Outcome handle_event(const Event& event, const EventContext& context);

    // The menu's rectangle while open (its size comes from the items' measured labels).
    [[nodiscard]] Rect rect() const { return m_rect; }
    [[nodiscard]] std::optional<size_t> highlighted() const { return m_highlighted; }

    void draw(PaintContext& context);

    [[nodiscard]] std::vector<ContextMenuNode> accessibility_nodes() const;
    // Runs a semantic action on a node: answers the chosen index (and closes) when the node
    // is one of this menu's items.
    std::optional<size_t> perform_semantic_action(std::string_view node_id);

  private:
    void lay_out(Point at, std::optional<Rect> bounds);
    [[nodiscard]] std::optional<size_t> item_at(Point logical) const;
    [[nodiscard]] Rect item_rect(size_t index) const;

    std::vector<ContextMenuItem> m_items;
    bool m_open = false;
    Rect m_rect;
    Point m_anchor;  // the point the menu was opened at
    std::optional<size_t> m_highlighted;
    double m_item_height = 32;
};

}  // namespace orvu_ui
