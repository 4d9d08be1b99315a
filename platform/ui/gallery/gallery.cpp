// The toolkit gallery: every widget in its states, every colour token and text style, in
// the dark and the light theme. It is the toolkit's living documentation and its visual
// regression check: `gallery OUT_DIR [--scale S]` writes one PNG per theme.
//
// Sections, in order:
//   Colour tokens   every palette token with its name, and the workspace palette
//   Type            sizes and weights, emoji, wrapping, rich text with mentions, truncation
//   Surfaces        cards at each lift, separators, edges, shadows, panels, the drag grip
//   Buttons         default, active and danger; normal, hovered, pressed, disabled; long labels
//   Avatars         sizes, initials, presence states, the user colours
//   Images          a picture covering cards of several shapes, the waiting state, captions
//   Motion          the standard motion sampled over its duration
//   Tooltip         a hover tooltip under its anchor
//   Formats         byte sizes
//   Text input      placeholder, caret, selection, composition, wrapped lines
//   Context menu    items with glyphs, the highlighted item, a destructive item
//   Composition     the tokens together: a small channel view with rail, sidebar, messages

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <orvu_ui.hpp>

namespace {

using namespace orvu_ui;

// References passed to every section's draw function, so each section paints with the same
// painter, text renderer and theme.
struct Gallery {
    Painter& p;
    TextRenderer& text;
    const Theme& theme;
};

struct Section {
    const char* title;
    // The draw area each section gets has exactly this height, and the page layout and section
    // images are sized from it.
    double height;  // logical pixels of content under the title
    std::function<void(Gallery&, Rect)> draw;
};

std::vector<Section>& sections() {
    // A function-local static is built on first use, so it exists before the registering globals
    // below call add_section.
    static std::vector<Section> all;
    return all;
}

// Returns a bool so the call can initialise a namespace-scope variable, which registers the
// section during static initialisation.
bool add_section(const char* title, double height, std::function<void(Gallery&, Rect)> draw) {
    sections().push_back({title, height, std::move(draw)});
    return true;
}

// Two levels are needed so __LINE__ is expanded before ## pastes it, which gives every section its
// own function and variable names.
#define GALLERY_CONCAT_(a, b) a##b
#define GALLERY_CONCAT(a, b) GALLERY_CONCAT_(a, b)
// Declares a section: GALLERY_SECTION("Buttons", height) { ...draw with g and area... }
#define GALLERY_SECTION(title, height)                                  \
    void GALLERY_CONCAT(section_, __LINE__)(Gallery & g, Rect area);    \
    const bool GALLERY_CONCAT(registered_, __LINE__) =                  \
        add_section(title, height, GALLERY_CONCAT(section_, __LINE__)); \
    void GALLERY_CONCAT(section_, __LINE__)([[maybe_unused]] Gallery & g, [[maybe_unused]] Rect area)

void caption(Gallery& g, std::string_view s, Point at) {
    g.text.draw_text(g.p, s, at, 11, g.theme.colors.text_secondary);
}

// --- Colour tokens ---

GALLERY_SECTION("Colour tokens", 262) {
    // There are 23 tokens in 4 columns, which makes 6 rows at a 38 px pitch; the palette row
    // starts below them, so any new token must fit the row count used below.
    const auto& c = g.theme.colors;
    const std::pair<const char*, Color> tokens[] = {
        {"accent", c.accent},
        {"accent text", c.accent_text},
        {"live", c.live},
        {"danger", c.danger},
        {"audio only", c.audio_only},
        {"text", c.text},
        {"text secondary", c.text_secondary},
        {"panel", c.panel},
        {"tile", c.tile},
        {"surface", c.surface},
        {"surface raised", c.surface_raised},
        {"rail", c.rail},
        {"sidebar", c.sidebar},
        {"scrim", c.scrim},
        {"badge", c.badge},
        {"focus", c.focus},
        {"hairline base", c.hairline_base},
        {"window", c.window_background},
        {"window tint", c.window_background_tint},
        {"video tone", c.video_tone},
        {"tile tone", c.tile_tone},
        {"tooltip", c.tooltip},
        {"shadow", c.shadow},
    };
    const int columns = 4;
    // Three 10 px gaps are shared among four columns.
    double w = (area.width() - (columns - 1) * 10) / columns;
    for (size_t i = 0; i < std::size(tokens); ++i) {
        double x = area.x0 + (i % columns) * (w + 10);
        double y = area.y0 + (i / columns) * 38;
        Rect chip = Rect::from_size(x, y, 26, 26);
        g.p.fill_rounded_rect(chip, 7, tokens[i].second);
        g.p.stroke_rounded_rect(chip, 7, Colors::hairline_on(c.surface), 1);
        g.text.draw_text(g.p, tokens[i].first, {x + 34, y + 5}, 12, c.text);
    }
    // 6 × 38 + 4 = 232, and the 30 px palette tiles bring this to the 262 given as the section
    // height.
    double y = area.y0 + 6 * 38 + 4;
    caption(g, "workspace palette", {area.x0, y + 5});
    for (int i = 0; i < 8; ++i) {
        Rect tile = Rect::from_size(area.x0 + 120 + i * 40, y, 30, 30);
        // Shows palette entries 0 to 7, each labelled with its index.
        g.p.fill_rounded_rect(tile, 10, g.theme.workspace_palette[size_t(i)]);
        g.text.draw_text_centered(g.p, std::to_string(i), tile, 13, FontWeight::Semibold, Color::white());
    }
}

// --- Type ---

GALLERY_SECTION("Type", 300) {
    const auto& c = g.theme.colors;
    double y = area.y0;
    // Each size's caption is moved down by (size − 11) / 2 so the 11 px caption lines up with the
    // middle of the larger line; for 20 px that is 4.5 px plus 2.
    for (double size : {20.0, 17.0, 15.0, 13.5, 12.0, 10.5}) {
        char label[32];
        std::snprintf(label, sizeof label, "%g px", size);
        caption(g, label, {area.x0, y + (size - 11) / 2 + 2});
        g.text.draw_text_weighted(g.p, "Design review at 3pm — grid & tiles", {area.x0 + 56, y}, size,
                                  size >= 17 ? FontWeight::Semibold : FontWeight::Regular, c.text);
        y += text_metrics::line_height_px(size) + 4;
    }
    double x = area.x0 + 56;
    const std::pair<const char*, FontWeight> weights[] = {{"Regular", FontWeight::Regular},
                                                          {"Medium", FontWeight::Medium},
                                                          {"Semibold", FontWeight::Semibold},
                                                          {"Bold", FontWeight::Bold}};
    for (const auto& [name, weight] : weights) {
        g.text.draw_text_weighted(g.p, name, {x, y}, 14, weight, c.text);
        // Each weight name moves x by its measured width at that weight plus 18, so the names do
        // not overlap.
        x += g.text.measure_weighted(name, 14, weight).width + 18;
    }
    y += 26;
    g.text.draw_text(
        g.p,
        "Emoji: 👍 🎉 ❤️ 🚀 👀 👍🏽 👨‍👩‍👧 🇩🇪  Symbols: → ✕ ☰ ▾ "
        "▸ "
        "➤ "
        "⤢",
        {area.x0, y}, 15, c.text);
    y += 28;
    std::string body =
        "Thanks @Tova Lind — the grid reads well. Can @Rune check the contrast of the name chips before "
        "we ship? Long words wrap too: supercalifragilisticexpialidociously.";
    // find gives byte offsets, and each span ends at its start plus the byte length of the mention
    // text, 10 and 5.
    size_t tova = body.find("@Tova Lind"), rune = body.find("@Rune");
    RichSpan spans[] = {{tova, tova + 10, c.accent_text, c.accent.with_alpha(0x2e), FontWeight::Semibold},
                        {rune, rune + 5, c.accent_text, c.accent.with_alpha(0x2e), FontWeight::Semibold}};
    // The wrap width leaves 150 px free on the right for the caption drawn at x1 − 130.
    auto rich = RichTextLayout::shape(g.text, body, spans, 15, area.width() - 150);
    g.text.draw_rich(g.p, rich, {area.x0, y}, c.text);
    caption(g, "rich, wrapped", {area.x1 - 130, y + 2});
    y += rich.height() + 10;
    Rect box = Rect::from_size(area.x0, y, 220, 24);
    g.p.stroke_rounded_rect(box.grown(2), 6, surface::hairline(g.theme), 1);
    // The text is limited to the box width minus 6 px on each side, so the ellipsis stays inside
    // the outline.
    g.text.draw_truncated(g.p, "general-announcements-and-everything-else", {box.x0 + 6, box.y0 + 3}, 14,
                          FontWeight::Regular, box.width() - 12, c.text);
    caption(g, "truncated to 220 px", {box.x1 + 12, y + 5});
}

// --- Surfaces ---

GALLERY_SECTION("Surfaces", 228) {
    const auto& c = g.theme.colors;
    double x = area.x0;
    // Five lift levels, each card 104 px wide with a 12 px gap, so x moves 116 per card.
    for (double lift : {0.0, 0.35, 0.45, 0.55, 0.72}) {
        Rect r = Rect::from_size(x, area.y0, 104, 58);
        surface::card(g.p, g.theme, r, 12, lift);
        char label[32];
        std::snprintf(label, sizeof label, "card %.2f", lift);
        g.text.draw_text(g.p, label, {r.x0 + 12, r.y0 + 20}, 12, c.text);
        x += 116;
    }
    double y = area.y0 + 80;
    surface::separator(g.p, g.theme, area.x0, area.x0 + 180, y);
    caption(g, "separator", {area.x0, y + 6});
    Rect edged = Rect::from_size(area.x0 + 200, y - 8, 120, 48);
    g.p.fill_rect(edged, c.sidebar);
    surface::edge_on(g.p, g.theme, edged, Edge::Left);
    caption(g, "edge on the left", {edged.x0 + 10, edged.y0 + 16});

    // Painting order sets the stacking: the shadow and soft outline first, then the fill over
    // them, then the border and the grip on top.
    Rect floating = Rect::from_size(area.x0 + 20, area.y0 + 140, 260, 76);
    surface::shadow(g.p, g.theme, floating, 16, 2);
    surface::soft_outline(g.p, g.theme, floating, 16);
    g.p.fill_rounded_rect(floating, 16, c.panel);
    chrome::shell::panel_border(g.p, g.theme, floating, 16);
    // The grip covers the top 22 px of the panel, and the title starts at 28, just below it.
    surface::floating_drag_grip(g.p, g.theme, {floating.x0, floating.y0, floating.x1, floating.y0 + 22});
    g.text.draw_text_weighted(g.p, "Floating panel", {floating.x0 + 16, floating.y0 + 28}, 13,
                              FontWeight::Medium, c.text);
    caption(g, "shadow · soft outline · border · grip", {floating.x0 + 16, floating.y0 + 48});

    Rect bar = Rect::from_size(area.x0 + 320, area.y0 + 150, 250, 56);
    g.p.fill_rounded_rect(bar, 16, c.panel);
    chrome::shell::panel_border(g.p, g.theme, bar, 16);
    surface::edge_outline(g.p, g.theme, bar, 16);
    g.text.draw_text(g.p, "panel · border · edge outline", {bar.x0 + 16, bar.y0 + 19}, 12, c.text_secondary);
}

// --- Buttons ---

GALLERY_SECTION("Buttons", 178) {
    const std::pair<const char*, ButtonStyle> styles[] = {
        {"Mute", ButtonStyle::Default}, {"Unmute", ButtonStyle::Active}, {"Leave", ButtonStyle::Danger}};
    // Each state is a ButtonState set by position; the disabled one has all three flags cleared.
    const std::pair<const char*, ButtonState> states[] = {{"normal", {}},
                                                          {"hovered", {true, false, true}},
                                                          {"pressed", {false, true, true}},
                                                          {"disabled", {false, false, false}}};
    // The state captions share the button columns: x = 90 + s × 112.
    for (size_t s = 0; s < std::size(states); ++s)
        caption(g, states[s].first, {area.x0 + 90 + s * 112, area.y0});
    for (size_t row = 0; row < std::size(styles); ++row) {
        double y = area.y0 + 20 + row * 42;
        static const char* names[] = {"default", "active", "danger"};
        caption(g, names[row], {area.x0, y + 9});
        for (size_t s = 0; s < std::size(states); ++s) {
            Rect r = Rect::from_size(area.x0 + 90 + s * 112, y, 100, 32);
            Button::paint(g.p, g.theme, r, styles[row].first, styles[row].second, states[s].second);
        }
    }
    // The extra row sits below the three style rows at the same 42 px pitch.
    double y = area.y0 + 20 + 3 * 42;
    Button::paint(g.p, g.theme, Rect::from_size(area.x0 + 90, y, 100, 28), "A label far too long to fit",
                  ButtonStyle::Default, {});
    Button::paint(g.p, g.theme, Rect::from_size(area.x0 + 202, y, 28, 28), "✕", ButtonStyle::Default, {}, 8,
                  14);
    Button::paint(g.p, g.theme, Rect::from_size(area.x0 + 242, y, 66, 28), "← Back", ButtonStyle::Default,
                  {});
    caption(g, "long label · icon · back", {area.x0 + 320, y + 8});
}

// --- Avatars ---

GALLERY_SECTION("Avatars", 150) {
    const auto& c = g.theme.colors;
    const struct {
        const char* name;
        double radius;
        std::optional<PresenceState> presence;
    } people[] = {{"Ada Lovelace", 20, PresenceState::Online},
                  {"Tova Lind", 20, PresenceState::Idle},
                  {"Rune Berg", 20, PresenceState::DoNotDisturb},
                  {"émile zola", 20, PresenceState::Offline},
                  {"cher", 16, std::nullopt},
                  {"Grace Hopper", 14, std::nullopt},
                  {"Linus T", 11, std::nullopt}};
    double x = area.x0 + 24;
    for (size_t i = 0; i < std::size(people); ++i) {
        // The colour comes from the row index here, while the second row uses the id overload.
        Avatar::draw_at(g.p, g.theme, {x, area.y0 + 26}, people[i].radius,
                        Avatar::initials_for_name(people[i].name), presence::user_color(g.theme, uint32_t(i)),
                        people[i].presence, c.surface);
        // Each avatar moves x by its diameter plus 22, so avatars of different sizes keep even
        // gaps.
        x += people[i].radius * 2 + 22;
    }
    caption(g, "online · idle · do not disturb · offline · plain at 16, 14, 11", {area.x0, area.y0 + 56});
    x = area.x0 + 15;
    for (const char* id : {"u_me", "u_tova", "u_rune", "u_ada", "u_mika", "u_sol", "u_iris", "u_noa"}) {
        // id + 2 skips the "u_" prefix, so the initials come from the rest of the id.
        Avatar::draw_at(g.p, g.theme, {x, area.y0 + 100}, 15, Avatar::initials_for_name(id + 2),
                        presence::user_color(g.theme, id));
        x += 38;
    }
    caption(g, "user colours by id", {x + 6, area.y0 + 94});
}

// --- Images ---

std::shared_ptr<const Image> sample_picture() {
    // A small scene drawn by the painter itself, like the application's demo pictures.
    auto canvas = Canvas::create(320, 200).release_value();
    {
        // The painter is scoped so its drawing is done before the canvas is flushed and read.
        Painter p(canvas, 1);
        p.fill_vertical_gradient({0, 0, 320, 200}, 0, Color::rgb(0x2C2440), Color::rgb(0x16121F));
        const Color tiles[] = {Color::rgb(0x4F6D8F), Color::rgb(0x8F5A4F), Color::rgb(0x4F8F6A),
                               Color::rgb(0x7A4F8F)};
        for (int i = 0; i < 4; ++i) {
            Rect r = Rect::from_size(14 + (i % 2) * 150, 14 + (i / 2) * 90, 142, 82);
            p.fill_rounded_rect(r, 10, tiles[i]);
            p.fill_disc({r.center().x, r.center().y - 6}, 20, color::mix(tiles[i], Color::white(), 0.35));
            p.fill_rounded_rect(Rect::from_size(r.x0 + 8, r.y1 - 18, 60, 10), 4,
                                Color::black().with_alpha(90));
        }
        // Only the first tile gets the green outline.
        p.stroke_rounded_rect(Rect::from_size(14, 14, 142, 82), 10, Color::rgb(0x8CD658), 3);
    }
    canvas.flush();
    // Rows are copied one at a time because the canvas stride can be wider than 320 × 4 bytes; the
    // image needs tightly packed rows.
    std::vector<uint32_t> pixels(320 * 200);
    for (uint32_t y = 0; y < 200; ++y)
        std::memcpy(&pixels[y * 320], canvas.pixels() + y * canvas.stride_bytes(), 320 * 4);
    return Image::from_premultiplied_argb(320, 200, std::move(pixels)).release_value();
}

void image_card(Gallery& g, const Image* image, Rect card, std::string_view name) {
    // Without an image the placeholder is drawn and the function returns early, so the name band
    // and name are not drawn.
    if (image) {
        paint_image_cover(g.p, *image, card, 12);
    } else {
        Color tone = g.theme.colors.surface;
        g.p.fill_rounded_rect(card, 12, Colors::lift(tone, 0.35));
        Point c = card.center();
        g.p.fill_disc({c.x, c.y - 4}, 12, Colors::lift(tone, 0.72));
        g.text.draw_text_centered(g.p, "🖼", Rect{c.x - 12, c.y - 16, c.x + 12, c.y + 8}, 18,
                                  FontWeight::Regular, g.theme.colors.text);
        Size s = g.text.measure("Loading image…", 11);
        g.text.draw_text(g.p, "Loading image…", {c.x - s.width / 2, c.y + 28 - s.height / 2}, 11,
                         g.theme.colors.text_secondary);
        return;
    }
    Rect band{card.x0, card.y1 - 30, card.x1, card.y1};
    // The dark band is clipped to the rounded card so its bottom corners follow the card's radius.
    g.p.push_clip(card, 12);
    g.p.fill_rect(band, Color::black().with_alpha(120));
    g.p.pop_clip();
    g.p.stroke_rounded_rect(card, 12, Colors::hairline_on(g.theme.colors.surface), 1);
    // The name is truncated to the band width minus 10 px padding on each side.
    g.text.draw_truncated(g.p, std::string("🖼  ") + std::string(name), {band.x0 + 10, band.y0 + 7}, 12,
                          FontWeight::Regular, band.width() - 20, Color::white());
}

GALLERY_SECTION("Images", 190) {
    // Created once on first draw and kept for both themes and for the single-section image.
    static const auto picture = sample_picture();
    image_card(g, picture.get(), Rect::from_size(area.x0, area.y0, 240, 150), "call-overlay-v3.png");
    image_card(g, picture.get(), Rect::from_size(area.x0 + 256, area.y0, 110, 150), "tall-crop.png");
    // A null image gives the waiting state; the empty name is never drawn.
    image_card(g, nullptr, Rect::from_size(area.x0 + 382, area.y0, 200, 150), "");
    caption(g, "cover · cover, cropped to a tall card · waiting", {area.x0, area.y0 + 160});
}

// --- Motion ---

GALLERY_SECTION("Motion", 96) {
    const auto& c = g.theme.colors;
    Instant start{};
    Transition t = Transition::closed();
    // Opening at a fixed start instant makes every run sample the same curve.
    t.set_open(true, start, g.theme.standard_motion);
    Rect plot = Rect::from_size(area.x0, area.y0, 320, 70);
    g.p.fill_rounded_rect(plot, 8, Colors::lift(c.surface, 0.35));
    int samples = 24;
    // 25 samples from 0 to 24 inclusive cover both ends of the duration; values are plotted upward
    // inside a 10 px inset.
    for (int i = 0; i <= samples; ++i) {
        auto at = start + g.theme.standard_motion.duration * i / samples;
        double v = t.value(at);
        g.p.fill_disc(
            {plot.x0 + 12 + (plot.width() - 24) * i / samples, plot.y1 - 10 - (plot.height() - 20) * v}, 2.5,
            c.accent);
    }
    char label[64];
    std::snprintf(label, sizeof label, "standard motion: ease-out, %lld ms",
                  static_cast<long long>(g.theme.standard_motion.duration.count()));
    caption(g, label, {plot.x1 + 14, plot.y0 + 10});
    caption(g, g.theme.reduced_motion ? "reduced motion: on" : "reduced motion: off",
            {plot.x1 + 14, plot.y0 + 28});
}

// --- Tooltip ---

GALLERY_SECTION("Tooltip", 84) {
    // A zero delay lets the tooltip appear at the same instant as the pointer event, so the still
    // picture shows it.
    TooltipHost host(std::chrono::milliseconds(0));
    Rect anchor = Rect::from_size(area.x0 + 40, area.y0, 36, 32);
    Button::paint(g.p, g.theme, anchor, "➤", ButtonStyle::Active, {true, false, true}, 9, 15);
    host.on_pointer(Tooltip{"Send message (Enter)", anchor}, Instant{});
    host.tick(Instant{});
    host.draw_hover_tooltip(g.p, g.theme, area);
}

// --- Formats ---

GALLERY_SECTION("Formats", 40) {
    std::string line;
    for (uint64_t n : {0ull, 512ull, 1536ull, 84992ull, 132480ull, 2516582ull, 1181116006ull}) {
        // The separator goes only between values, never before the first one.
        if (!line.empty()) line += "   ·   ";
        line += format::bytes(n);
    }
    g.text.draw_text(g.p, line, {area.x0, area.y0}, 13, g.theme.colors.text);
}

// --- Text input ---

GALLERY_SECTION("Text input", 150) {
    PaintContext context{g.p, g.text, g.theme, 1.0, {}};
    TextInputStyle style = TextInput::style_for(g.theme);
    const EventContext events{1.0, {}, nullptr};
    auto field = [&](TextInput& input, Rect box, std::string_view label) {
        g.p.fill_rounded_rect(box.grown(8), 10, Colors::lift(g.theme.colors.surface, 0.35));
        input.set_rect(box);
        input.draw(context, style);
        caption(g, label, Point{box.x0, box.y1 + 12});
    };
    // Four fields with three 20 px gaps share the width, each at most 230 px.
    double w = std::min(230.0, (area.width() - 60) / 4);
    double x = area.x0 + 8;
    TextInput placeholder(15);
    placeholder.set_placeholder("Message #general");
    field(placeholder, Rect::from_size(x, area.y0 + 8, w, 20), "placeholder");
    x += w + 20;
    TextInput caret(15);
    caret.set_text("Ship it 🚀");
    caret.set_focused(true);
    field(caret, Rect::from_size(x, area.y0 + 8, w, 20), "focused, caret at the end");
    x += w + 20;
    TextInput selection(15);
    selection.set_text("Select a wörd here");
    selection.set_focused(true);
    // The caret is placed at 9, then four Shift+Right presses extend the selection from there.
    selection.set_caret(9);
    KeyEvent extend;
    extend.key = Key::ArrowRight;
    extend.modifiers.shift = true;
    for (int i = 0; i < 4; ++i) selection.handle_event(extend, events);
    field(selection, Rect::from_size(x, area.y0 + 8, w, 20), "selection");
    x += w + 20;
    TextInput composing(15);
    composing.set_text("Pinyin: ");
    composing.set_focused(true);
    // A composition event is sent after the committed text, so the field shows text that is still
    // being composed.
    composing.handle_event(CompositionEvent{"nihao", 5}, events);
    field(composing, Rect::from_size(x, area.y0 + 8, w, 20), "input-method composition");
    TextInput wrapped(15);
    wrapped.set_text(
        "A longer draft wraps to the width of its field, and the field grows with it, line by line.");
    wrapped.set_focused(true);
    // The field spans two columns and their gap; its height is measured first so the box fits the
    // wrapped lines.
    double wrap_width = 2 * w + 20;
    double height = wrapped.measure_height(g.text, wrap_width);
    field(wrapped, Rect::from_size(area.x0 + 8, area.y0 + 70, wrap_width, height),
          "wrapped, measured height");
}

// --- Context menu ---

GALLERY_SECTION("Context menu", 170) {
    PaintContext context{g.p, g.text, g.theme, 1.0, {}};
    ContextMenu menu;
    menu.push({"rename", "Rename", "✎", false});
    menu.push({"up", "Move up", "↑", false});
    menu.push({"down", "Move down", "↓", false});
    // The last flag marks the item as destructive.
    menu.push({"delete", "Delete", "✕", true});
    menu.open_at(Point{area.x0 + 8, area.y0 + 4});
    PointerEvent hover;
    hover.kind = PointerEvent::Kind::Move;
    Rect r = menu.rect();
    hover.x = static_cast<float>(r.center().x);
    // Aims at the middle of the second row, assuming a 6 px top inset and 32 px rows.
    hover.y = static_cast<float>(r.y0 + 6 + 32 * 1.5);
    menu.handle_event(hover, EventContext{1.0, {}, nullptr});
    menu.draw(context);
    caption(g, "pointer over \"Move up\"; \"Delete\" is destructive", Point{r.x1 + 16, r.y0 + 8});
}

// --- Composition ---

void chip(Gallery& g, Rect r, std::string_view label, bool mine) {
    // The user's own reaction gets an accent tint and outline, while the others are plain cards.
    const auto& c = g.theme.colors;
    if (mine) {
        g.p.fill_rounded_rect(r, 10, c.accent.with_alpha(0x38));
        g.p.stroke_rounded_rect(r, 10, c.accent, 1);
    } else {
        surface::card(g.p, g.theme, r, 10, 0.35);
    }
    g.text.draw_text_centered(g.p, label, r, 12.5, FontWeight::Regular, c.text);
}

// A small channel window built from the same tokens: a 60 px rail, a 190 px sidebar, and a main
// column filling the rest.
GALLERY_SECTION("Composition", 330) {
    const auto& c = g.theme.colors;
    const auto& t = g.theme;
    // Everything is clipped to the rounded area so the fills keep its corners; the clip is removed
    // before the outline is drawn, so the outline is not clipped.
    g.p.push_clip(area, 12);
    g.p.fill_rect(area, c.surface);
    // Rail.
    Rect rail{area.x0, area.y0, area.x0 + 60, area.y1};
    g.p.fill_rect(rail, c.rail);
    Point inbox{rail.center().x, area.y0 + 34};
    g.p.fill_disc(inbox, 20, c.surface_raised);
    g.text.draw_text_centered(g.p, "✉", Rect{inbox.x - 20, inbox.y - 20, inbox.x + 20, inbox.y + 20}, 17,
                              FontWeight::Regular, c.text_secondary);
    Rect badge{inbox.x + 8, inbox.y - 22, inbox.x + 26, inbox.y - 8};
    g.p.fill_rounded_rect(badge, 7, c.badge);
    g.text.draw_text_centered(g.p, "7", badge, 9, FontWeight::Bold, Color::white());
    g.p.hairline_h(inbox.x - 15, inbox.x + 15, area.y0 + 66, surface::hairline(t));
    Rect tile{inbox.x - 20, area.y0 + 76, inbox.x + 20, area.y0 + 116};
    // A 4 px bar at the rail's left edge marks the selected workspace tile.
    g.p.fill_rounded_rect(Rect{rail.x0, tile.y0 + 10, rail.x0 + 4, tile.y1 - 10}, 2, c.text);
    g.p.fill_rounded_rect(tile, 13, t.workspace_palette[0]);
    g.text.draw_text_centered(g.p, "A", tile, 16, FontWeight::Semibold, Color::white());

    // Sidebar.
    Rect side{rail.x1, area.y0, rail.x1 + 190, area.y1};
    g.p.fill_rect(side, c.sidebar);
    surface::edge_on(g.p, t, side, Edge::Right);
    g.text.draw_text_weighted(g.p, "Acme Design", {side.x0 + 14, area.y0 + 14}, 15, FontWeight::Semibold,
                              c.text);
    g.text.draw_text(g.p, "6 channels", {side.x0 + 14, area.y0 + 35}, 11, c.text_secondary);
    g.text.draw_text_weighted(g.p, "DESIGN  ▾", {side.x0 + 14, area.y0 + 66}, 10.5, FontWeight::Semibold,
                              c.text_secondary);
    const struct {
        const char* glyph;
        const char* name;
        int unread;
        bool selected;
    } rows[] = {{"#", "general", 0, false},
                {"#", "crit", 0, true},
                {"#", "frontend-and-platform-reviews", 3, false},
                {"🔊", "huddle", 0, false}};
    double y = area.y0 + 84;
    for (const auto& row : rows) {
        Rect r{side.x0 + 8, y, side.x1 - 8, y + 32};
        if (row.selected) {
            g.p.fill_rounded_rect(r, 8, c.accent.with_alpha(0x29));
            g.p.fill_rounded_rect(Rect{r.x0, r.y0 + 8, r.x0 + 3, r.y1 - 8}, 2, c.accent);
        }
        g.text.draw_text(g.p, row.glyph, {r.x0 + 10, r.y0 + 7}, 14, c.text_secondary);
        // A row with unread messages places its pill at the right, and the name is truncated to
        // end 6 px before the pill.
        double name_right = r.x1 - 10;
        if (row.unread) {
            Rect pill{r.x1 - 30, r.y0 + 7, r.x1 - 8, r.y0 + 25};
            g.p.fill_rounded_rect(pill, 9, c.accent);
            g.text.draw_text_centered(g.p, std::to_string(row.unread), pill, 11, FontWeight::Semibold,
                                      Color::white());
            name_right = pill.x0 - 6;
        }
        // Rows that are selected or unread are drawn semibold in the main text colour; the rest
        // are regular and secondary.
        g.text.draw_truncated(g.p, row.name, {r.x0 + 30, r.y0 + 7}, 14,
                              row.selected || row.unread ? FontWeight::Semibold : FontWeight::Regular,
                              name_right - (r.x0 + 30),
                              row.selected || row.unread ? c.text : c.text_secondary);
        y += 34;
    }
    // Identity bar.
    surface::separator(g.p, t, side.x0, side.x1, area.y1 - 52);
    Avatar::draw_at(g.p, t, {side.x0 + 28, area.y1 - 26}, 15, "OD", t.workspace_palette[0],
                    PresenceState::Online, c.sidebar);
    g.text.draw_text_weighted(g.p, "You", {side.x0 + 52, area.y1 - 40}, 13, FontWeight::Semibold, c.text);
    g.text.draw_text(g.p, "Available", {side.x0 + 52, area.y1 - 22}, 11, c.text_secondary);

    // Main column.
    double x0 = side.x1, x1 = area.x1;
    g.text.draw_text_weighted(g.p, "# crit", {x0 + 18, area.y0 + 12}, 15, FontWeight::Semibold, c.text);
    g.text.draw_truncated(g.p, "Design critique, Thursdays", {x0 + 18, area.y0 + 33}, 11.5,
                          FontWeight::Regular, x1 - x0 - 130, c.text_secondary);
    Rect call{x1 - 86, area.y0 + 14, x1 - 14, area.y0 + 44};
    surface::card(g.p, t, call, 8, 0.72);
    g.text.draw_text_centered(g.p, "📹 Call", call, 12.5, FontWeight::Medium, c.text);
    surface::separator(g.p, t, x0, x1, area.y0 + 58);

    double my = area.y0 + 74;
    Avatar::draw_at(g.p, t, {x0 + 34, my + 18}, 18, "TL", t.workspace_palette[1]);
    g.text.draw_text_weighted(g.p, "Tova Lind", {x0 + 62, my}, 14.5, FontWeight::Semibold, c.text);
    // The time goes 8 px after the author name, measured at the same size and weight.
    g.text.draw_text(
        g.p, "11:16",
        {x0 + 62 + g.text.measure_weighted("Tova Lind", 14.5, FontWeight::Semibold).width + 8, my + 3}, 11.5,
        c.text_secondary);
    std::string body = "New grid is in — @Rune can you sanity-check the tile contrast before Thursday?";
    size_t at = body.find("@Rune");
    RichSpan spans[] = {{at, at + 5, c.accent_text, c.accent.with_alpha(0x2e), FontWeight::Semibold}};
    auto rich = RichTextLayout::shape(g.text, body, spans, 15, x1 - (x0 + 62) - 18);
    g.text.draw_rich(g.p, rich, {x0 + 62, my + 22}, c.text);
    // The reaction chips sit 8 px below the message, however many lines it wrapped to.
    double ry = my + 22 + rich.height() + 8;
    chip(g, Rect::from_size(x0 + 62, ry, 58, 26), "👍  2", true);
    chip(g, Rect::from_size(x0 + 126, ry, 58, 26), "🎉  1", false);
    chip(g, Rect::from_size(x0 + 190, ry, 34, 26), "☺", false);
    g.text.draw_text(g.p, "2 replies", {x0 + 62, ry + 36}, 13, c.accent_text);
    g.text.draw_text(g.p, "last reply 11:20", {x0 + 126, ry + 38}, 11, c.text_secondary);

    // Composer.
    Rect composer{x0 + 14, area.y1 - 70, x1 - 14, area.y1 - 12};
    g.p.fill_rounded_rect(composer, 14, Colors::lift(c.surface, 0.35));
    g.p.stroke_rounded_rect(composer, 14, c.accent, 1.6);
    g.text.draw_text(g.p, "+", {composer.x0 + 16, composer.y0 + 17}, 18, c.text_secondary);
    g.text.draw_text(g.p, "Message #crit", {composer.x0 + 42, composer.y0 + 19}, 15, c.text_secondary);
    Rect send{composer.x1 - 44, composer.y0 + 13, composer.x1 - 12, composer.y1 - 13};
    g.p.fill_rounded_rect(send, 9, c.accent);
    g.text.draw_text_centered(g.p, "➤", send, 14, FontWeight::Regular, Color::white());
    g.p.pop_clip();
    g.p.stroke_rounded_rect(area, 12, surface::hairline(t), 1);
}

// The gallery as a widget, so it is drawn exactly as an application frame is.
class GalleryWidget : public Widget {
  public:
    // Only the bounds are kept; the section positions are worked out again in draw.
    void apply_layout(Rect bounds) override { m_bounds = bounds; }
    void draw(PaintContext& context) override {
        Gallery g{context.painter, context.text, context.theme};
        const auto& c = context.theme.colors;
        context.painter.fill_rect(m_bounds, c.surface);
        context.text.draw_text_weighted(context.painter, "orvu_ui gallery", {32, 24}, 22, FontWeight::Bold,
                                        c.text);
        context.text.draw_text(context.painter,
                               context.theme.kind == ThemeKind::Dark ? "dark theme" : "light theme", {32, 54},
                               13, c.text_secondary);
        // Two columns, sections flowing top to bottom, left column first.
        const double column_width = (m_bounds.width() - 32 * 3) / 2;
        // Both columns start at y = 92, below the title and theme line.
        double y[2] = {92, 92};
        size_t split = column_split();
        for (size_t i = 0; i < sections().size(); ++i) {
            const Section& s = sections()[i];
            int col = i < split ? 0 : 1;
            double x = 32 + col * (column_width + 32);
            // Each section takes 32 px for its title and separator, then its height, then a 28 px
            // gap; height_with must use the same amounts.
            context.text.draw_text_weighted(context.painter, text::uppercase(s.title), {x, y[col]}, 11,
                                            FontWeight::Semibold, c.text_secondary);
            surface::separator(context.painter, context.theme, x, x + column_width, y[col] + 20);
            Rect area = Rect::from_size(x, y[col] + 32, column_width, s.height);
            s.draw(g, area);
            y[col] = area.y1 + 28;
        }
    }
    // The first section of the right column: where the two columns come out most even.
    static size_t column_split() {
        // Tries every split from 0 to the number of sections and keeps the one whose taller column
        // is shortest; because of the strict comparison, a tie keeps the earlier split.
        size_t best = 0;
        double best_height = 1e18;
        for (size_t split = 0; split <= sections().size(); ++split) {
            double h = height_with(split);
            if (h < best_height) {
                best_height = h;
                best = split;
            }
        }
        return best;
    }
    static double height_with(size_t split) {
        double y[2] = {92, 92};
        // Repeats draw's layout without drawing, so the frame height matches the drawn page.
        for (size_t i = 0; i < sections().size(); ++i) y[i < split ? 0 : 1] += 32 + sections()[i].height + 28;
        // Adds 8 px below the taller column.
        return std::max(y[0], y[1]) + 8;
    }
    // Used as the page height when the full gallery frame is created.
    static double needed_height() { return height_with(column_split()); }

  private:
    Rect m_bounds;
};

// One section alone, as the regression picture of that section.
class SectionWidget : public Widget {
  public:
    // Keeps a reference, so the section must outlive the widget; the sections live in the static
    // list.
    explicit SectionWidget(const Section& section) : m_section(section) {}
    void draw(PaintContext& context) override {
        Gallery g{context.painter, context.text, context.theme};
        Size size = context.painter.logical_size();
        context.painter.fill_rect({0, 0, size.width, size.height}, context.theme.colors.surface);
        // Draws inside a 24 px margin, which is why the frame is the section height plus 48.
        m_section.draw(g, Rect::from_size(24, 24, size.width - 48, m_section.height));
    }

  private:
    const Section& m_section;
};

std::string slug(std::string_view title) {
    std::string out;
    // Spaces become hyphens and letters become lowercase; for example, "Colour tokens" becomes
    // "colour-tokens".
    for (char ch : title)
        out += ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Sync, layout, draw and PNG writing run in order, and the first failure returns false.
bool write_frame(Widget& widget, uint32_t width, uint32_t height, const Theme& theme, double scale,
                 const std::filesystem::path& path) {
    auto frame = ShotFrame::create(width, height, theme, scale);
    if (frame.is_error()) {
        std::fprintf(stderr, "gallery: %s\n", frame.error().message.c_str());
        return false;
    }
    frame.value().sync(widget);
    // A layout failure returns false without printing a message.
    if (auto laid = frame.value().layout(widget); laid.is_error()) return false;
    if (auto drawn = frame.value().draw(widget); drawn.is_error()) {
        std::fprintf(stderr, "gallery: %s\n", drawn.error().message.c_str());
        return false;
    }
    if (auto written = frame.value().write_png(path); written.is_error()) {
        std::fprintf(stderr, "gallery: %s\n", written.error().message.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a usage error; 1 means a frame could not be written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [--scale S]\n", argv[0]);
        return 2;
    }
    std::filesystem::path out = argv[1];
    double scale = 1;
    // The scale is read only when the second argument is exactly --scale and a value follows it.
    if (argc >= 4 && std::string(argv[2]) == "--scale") scale = std::atof(argv[3]);
    std::error_code ec;
    // Errors go into ec instead of throwing.
    std::filesystem::create_directories(out, ec);
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        const char* name = theme.kind == ThemeKind::Dark ? "dark" : "light";
        GalleryWidget widget;
        auto path = out / ("gallery-" + std::string(name) + ".png");
        // The full page is 1280 px wide and as tall as the more even column split needs.
        if (!write_frame(widget, 1280, static_cast<uint32_t>(GalleryWidget::needed_height()), theme, scale,
                         path))
            return 1;
        std::printf("gallery: wrote %s\n", path.c_str());
        // Single-section images go into a subdirectory named after the theme.
        std::filesystem::create_directories(out / name, ec);
        for (const Section& section : sections()) {
            SectionWidget one(section);
            // Each section image is 640 px wide and its height plus the 24 px margin above and
            // below.
            if (!write_frame(one, 640, static_cast<uint32_t>(section.height + 48), theme, scale,
                             out / name / (slug(section.title) + ".png")))
                return 1;
        }
    }
    return 0;
}
