#pragma once

// The root object of an application window and what the toolkit hands it each frame.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "orvu_actions.hpp"
#include "orvu_ui/event.hpp"
#include "orvu_ui/geometry.hpp"
#include "orvu_ui/motion.hpp"

namespace automerge {
class Document;
}

namespace orvu_ui {

class ActionHost;
class Painter;
class TextRenderer;
struct Theme;

// Handed to sync(): the frame's clock and the opened workspace document (null when the
// application runs without one), and a message about opening it for the user, if any.
struct SyncContext {
    Instant now;
    automerge::Document* document = nullptr;
    const std::string* storage_notice = nullptr;
    ActionHost* actions = nullptr;  // dispatches actions against `document`
};

// Handed to build_layout(): the space the window offers, in logical pixels.
struct LayoutContext {
    Size available;
    double scale = 1;  // device pixels per logical pixel
};

// Handed to draw(): where and with what to paint this frame.
struct PaintContext {
    Painter& painter;
    TextRenderer& text;
    const Theme& theme;
    double scale = 1;  // the paint scale (device pixels per logical pixel)
    Instant now;
};

// Handed to handle_event(): the window's scale (pointer positions are in physical pixels)
// and the instant the event was read.
struct EventContext {
    double scale = 1;
    Instant now;
    ActionHost* actions = nullptr;  // dispatches actions against the open document
};

// What the root widget did with an operation (navigation, file import) handed to it.
struct OperationOutcome {
    enum class Kind { NotHandled, Done, Failed };
    Kind kind = Kind::NotHandled;
    std::string error;  // for Failed: the text shown to the user

    static OperationOutcome not_handled() { return {}; }
    static OperationOutcome done() { return {Kind::Done, {}}; }
    static OperationOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
};

// The toolkit calls these operations once per frame, in this order: sync, build_layout,
// apply_layout, draw (then draw_floating_surfaces where a host shows floating surfaces).
// Each has a default that does nothing, so a widget overrides what it needs.
class Widget {
  public:
    virtual ~Widget() = default;

    // Brings the widget's state up to date before anything is measured or drawn.
    virtual void sync(SyncContext&) {}
    // Works out what the widget needs; an error stops the frame and is reported.
    virtual orvu::Result<void> build_layout(const LayoutContext&) { return {}; }
    // The rectangle the widget was given, in logical pixels.
    virtual void apply_layout(Rect) {}
    // Paints the whole widget.
    virtual void draw(PaintContext&) {}
    // Paints surfaces that float above the window (a card dragged out of it). The window
    // hands them to the desktop; a screenshot composites them over the frame.
    virtual void draw_floating_surfaces(PaintContext&) {}

    // Reacts to one input event; answers whether it was used (the window then repaints).
    virtual bool handle_event(const Event&, const EventContext&) { return false; }

    // Runs an operation (an encoded action of the View or Effect type) that the action host
    // received: the widget answers whether it knew the operation and whether it succeeded.
    virtual OperationOutcome perform_operation(const orvu_actions::EncodedAction&) { return {}; }

    // While this answers true the loop keeps drawing frames instead of sleeping.
    [[nodiscard]] virtual bool needs_animation_frame() const { return false; }
    // When the widget next needs a frame though no input comes (a delay it runs out: a
    // tooltip's, a debounced write's); nullopt when it waits for nothing. Between input
    // events the window sleeps until then, or until the document changes.
    [[nodiscard]] virtual std::optional<Instant> wake_at() const { return std::nullopt; }
};

}  // namespace orvu_ui
