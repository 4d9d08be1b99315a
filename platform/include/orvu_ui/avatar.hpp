#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvu_ui/color.hpp"
#include "orvu_ui/geometry.hpp"

namespace orvu_ui {

class Painter;
struct Theme;

enum class PresenceState { Online, Idle, DoNotDisturb, Offline };

class Avatar {
  public:
    // Up to two letters for an avatar: the first character of the first and of the last
    // word, upper-cased ("Ada Lovelace" gives "AL", "cher" gives "C"). Words are separated
    // by white space; characters that are not letters or digits are skipped when picking.
    // Empty when the name holds no letter or digit.
    [[nodiscard]] static std::string initials_for_name(std::string_view name);

    // A round avatar of `radius` centred at `center`: a disc of `color` with the initials
    // in a readable colour, and, when given, a presence dot at the lower right, ringed
    // with `backdrop` (the colour the avatar sits on; the theme's surface when absent).
    static void draw_at(Painter& painter, const Theme& theme, Point center, double radius,
                        std::string_view initials, Color color,
                        std::optional<PresenceState> presence = std::nullopt,
                        std::optional<Color> backdrop = std::nullopt);
};

}  // namespace orvu_ui
