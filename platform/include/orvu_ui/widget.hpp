#pragma once

namespace orvu_ui {

// The root object of an application window. The toolkit calls its operations once per
// frame; each has a default that does nothing, so a widget overrides what it needs.
class Widget {
public:
    virtual ~Widget() = default;

    // While this answers true the loop keeps drawing frames instead of sleeping.
    [[nodiscard]] virtual bool needs_animation_frame() const { return false; }
};

}  // namespace orvu_ui
