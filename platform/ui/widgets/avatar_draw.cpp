/*
 * Paints an avatar as a filled disc with centred initials in a contrasting ink. It can then add a
 * presence dot on the disc's lower right, whose shape and colour tell online, idle, do-not-disturb
 * and offline apart.
 */
#include "orvu_ui/avatar.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

void Avatar::draw_at(Painter& painter, const Theme& theme, Point center, double radius,
                     std::string_view initials, Color color, std::optional<PresenceState> presence,
                     std::optional<Color> backdrop) {
    // A zero or negative radius draws nothing, including no presence dot.
    if (radius <= 0) return;
    painter.fill_disc(center, radius, color);
    if (!initials.empty()) {
        Color ink =
            color::contrast_ratio(Color::white(), color) >= 3.0 ? Color::white() : Color::rgb(0x111318);
        size_t letters = 0;  // code points, not bytes: "ÉZ" is two letters
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point
        // is counted once.
        for (char byte : initials) letters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        // With radius 20, two letters are set at 16 and three at 12.4, so longer initials still
        // fit the disc.
        double size = radius * (letters > 2 ? 0.62 : 0.8);
        Rect box{center.x - radius, center.y - radius, center.x + radius, center.y + radius};
        painter.text().draw_text_centered(painter, initials, box, size, FontWeight::Semibold, ink);
    }
    if (!presence) return;
    // The dot sits on the circle's lower right, 45° down, ringed with the backdrop so it
    // reads as cut out of the avatar.
    double dot = std::max(radius * 0.28, 3.5);
    double ring = std::max(radius * 0.09, 1.5);
    Point at{center.x + radius * 0.7071, center.y + radius * 0.7071};
    // This larger backdrop disc is painted first, so the coloured dot drawn over it leaves a ring
    // of backdrop around it.
    painter.fill_disc(at, dot + ring, backdrop.value_or(theme.colors.surface));
    switch (*presence) {
        case PresenceState::Online:
            painter.fill_disc(at, dot, theme.colors.live);
            break;
        case PresenceState::Idle:
            painter.fill_disc(at, dot, theme.colors.audio_only);
            // A backdrop-coloured disc offset toward the upper left bites a crescent out of the
            // dot.
            painter.fill_disc({at.x - dot * 0.45, at.y - dot * 0.45}, dot * 0.6,
                              backdrop.value_or(theme.colors.surface));
            break;
        case PresenceState::DoNotDisturb:
            painter.fill_disc(at, dot, theme.colors.danger);
            // A backdrop-coloured bar across the middle of the red dot marks do-not-disturb.
            painter.fill_rounded_rect(
                {at.x - dot * 0.55, at.y - dot * 0.16, at.x + dot * 0.55, at.y + dot * 0.16}, dot * 0.16,
                backdrop.value_or(theme.colors.surface));
            break;
        case PresenceState::Offline:
            // Offline is only an outline ring, with its stroke width floored at 1.4.
            painter.stroke_ring(at, dot, theme.colors.text_secondary, std::max(dot * 0.38, 1.4));
            break;
    }
}

}  // namespace orvu_ui
