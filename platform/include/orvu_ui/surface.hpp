#pragma once

// Surfaces: cards, edges, separators, shadows and the chrome of floating panels, drawn
// from theme tokens so every pane and popup shares one look.

#include "orvu_ui/geometry.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

enum class Edge { Left, Top, Right, Bottom };

namespace surface {

// The hairline colour of the theme for shapes on its usual backgrounds.
[[nodiscard]] Color hairline(const Theme& theme);

// A card: the surface tone lifted by `lift` (Colors::lift) with a hairline outline.
void card(Painter& painter, const Theme& theme, Rect rect, double radius, double lift = 0);
// A hairline along one edge of `rect`, inside it.
void edge_on(Painter& painter, const Theme& theme, Rect rect, Edge edge);
// A faint inner highlight that gives a floating panel a finished edge.
void edge_outline(Painter& painter, const Theme& theme, Rect rect, double radius);
// A horizontal hairline from x0 to x1 at y.
void separator(Painter& painter, const Theme& theme, double x0, double x1, double y);
// A soft drop shadow under a shape of `rect`, falling slightly downward; `elevation` 1 is
// a popup, 2 a floating window.
void shadow(Painter& painter, const Theme& theme, Rect rect, double radius, double elevation = 1);
// A thin dark line just outside `rect`, separating a floating shape from similar tones.
void soft_outline(Painter& painter, const Theme& theme, Rect rect, double radius);
// The grip pill centred in a draggable header band.
void floating_drag_grip(Painter& painter, const Theme& theme, Rect band);

}  // namespace surface

namespace chrome::shell {

// The border of a panel (popups, the call bar, floating cards), inside `rect`.
void panel_border(Painter& painter, const Theme& theme, Rect rect, double radius);

}  // namespace chrome::shell

}  // namespace orvu_ui
