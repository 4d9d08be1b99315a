/*
 * Shapes, measures, truncates and draws one-font UI text with pango and cairo, and owns the caches
 * behind it. Plain requests all go through Impl::shaped, which keys a layout by text, weight, and
 * size and wrap width in 1/64 px, and keeps up to 4096 layouts in a list ordered by use with a map
 * into it. Truncated strings and rich layouts live in their own maps; clear_cache empties every
 * map and bumps the number that revision() reports. Drawing snaps the first baseline to a whole
 * device pixel and then lets pango draw the layout.
 */
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>
#include <vector>

#include "orvu_ui/text.hpp"
#include "paint/painter_impl.hpp"
#include "text/text_impl.hpp"

namespace orvu_ui {

namespace {

// Cap on cached plain layouts and on truncations; the rich cache is emptied once it grows past
// this.
constexpr size_t cache_capacity = 4096;
constexpr const char* ui_family = "Inter";
constexpr const char* ellipsis = "…";

// Any value outside the four cases falls back to normal weight.
int pango_weight(FontWeight weight) {
    switch (weight) {
        case FontWeight::Regular:
            return PANGO_WEIGHT_NORMAL;
        case FontWeight::Medium:
            return PANGO_WEIGHT_MEDIUM;
        case FontWeight::Semibold:
            return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::Bold:
            return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Sizes and widths are quantised to 1/64 px for cache keys, as pango does internally.
int64_t quantise(double v) {
    // For example 13.5 px gives 864.
    return std::llround(v * 64);
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    // Valid input is copied as it is; only invalid input goes through the repair.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

void ShapedText::unref() {
    if (layout) g_object_unref(layout);
    layout = nullptr;
}

// lru owns the shaped entries, newest first, and index maps each key to its list node; splice
// moves a hit to the front without invalidating the iterator kept in index.
struct TextRenderer::Impl {
    struct Key {
        std::string text;
        int64_t size;
        int weight;
        int64_t wrap;  // -1: no wrapping
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            size_t h = std::hash<std::string>()(k.text);
            // Mixes the text hash with size-and-weight and with wrap; every field used here is
            // also compared by operator==, so a collision costs only a compare.
            h ^= std::hash<int64_t>()(k.size * 31 + k.weight) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            h ^= std::hash<int64_t>()(k.wrap) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
            return h;
        }
    };
    struct Entry {
        Key key;
        // References returned by shaped() point into this object and stay valid only until the
        // entry is evicted or the cache is cleared.
        std::shared_ptr<ShapedText> shaped;
    };

    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    std::list<Entry> lru;  // most recent first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
    std::unordered_map<std::string, std::shared_ptr<const RichTextLayout::Impl>> rich_cache;
    // Truncated texts by (text, size, weight, width): a sidebar truncates the same names
    // every frame, and each fresh truncation shapes a dozen candidates.
    std::unordered_map<Key, std::string, KeyHash> truncations;
    std::unordered_map<int64_t, double> baselines;
    // Starts at 1 and rises by one on each clear_cache.
    uint64_t revision = 1;

    Impl() {
        font_map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(font_map);
        cairo_font_options_t* options = cairo_font_options_create();
        // Unhinted metrics keep measured sizes independent of the paint scale; slight
        // outline hinting keeps stems crisp at 1×.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        // Glyph positions stay fractional, so widths measured to 1/64 px are not rounded to whole
        // units.
        pango_context_set_round_glyph_positions(context, FALSE);
    }

    ~Impl() {
        // Cached layouts are dropped before the context and font map they were made from are
        // released.
        clear();
        g_object_unref(context);
        g_object_unref(font_map);
    }

    void clear() {
        lru.clear();
        index.clear();
        rich_cache.clear();
        truncations.clear();
        baselines.clear();
    }

    PangoLayout* new_layout(std::string_view text, double size_px, FontWeight weight, double wrap_width) {
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family_static(desc, ui_family);
        pango_font_description_set_weight(desc, static_cast<PangoWeight>(pango_weight(weight)));
        // Sizes below 0.5 px are raised to 0.5 so pango never gets a zero or negative size.
        pango_font_description_set_absolute_size(desc, std::max(size_px, 0.5) * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        std::string valid = valid_utf8(text);
        pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
        // A negative wrap width means one unwrapped line; any other width is raised to at least 1
        // px and wraps at words, breaking inside a word only when it cannot fit.
        if (wrap_width >= 0) {
            pango_layout_set_width(layout, static_cast<int>(std::max(wrap_width, 1.0) * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        return layout;
    }

    static Size logical_size(PangoLayout* layout) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        return {static_cast<double>(logical.width) / PANGO_SCALE,
                static_cast<double>(logical.height) / PANGO_SCALE};
    }

    const ShapedText& shaped(std::string_view text, double size_px, FontWeight weight, double wrap_width) {
        // Every negative wrap width is stored as -1, so all unwrapped requests for the same text,
        // size and weight share one entry.
        Key key{std::string(text), quantise(size_px), static_cast<int>(weight),
                wrap_width < 0 ? -1 : quantise(wrap_width)};
        auto found = index.find(key);
        if (found != index.end()) {
            // A hit becomes the most recently used entry.
            lru.splice(lru.begin(), lru, found->second);
            return *found->second->shaped;
        }
        auto shaped = std::make_shared<ShapedText>();
        shaped->layout = new_layout(text, size_px, weight, wrap_width);
        shaped->size = logical_size(shaped->layout);
        shaped->baseline = static_cast<double>(pango_layout_get_baseline(shaped->layout)) / PANGO_SCALE;
        lru.push_front(Entry{key, std::move(shaped)});
        index.emplace(std::move(key), lru.begin());
        // Once the list holds more than 4096, the oldest entry is dropped; the new entry is at the
        // front, so it is never the one evicted.
        if (lru.size() > cache_capacity) {
            index.erase(lru.back().key);
            lru.pop_back();
        }
        return *lru.front().shaped;
    }
};

ShapedText::~ShapedText() {
    unref();
}

const ShapedText& shaped_text(TextRenderer& renderer, std::string_view text, double size_px,
                              FontWeight weight, double wrap_width) {
    return renderer.impl().shaped(text, size_px, weight, wrap_width);
}

TextRenderer::TextRenderer() : m_impl(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

TextRenderer& TextRenderer::shared() {
    // A single function-local instance, built on first use and shared by every caller of shared().
    static TextRenderer renderer;
    return renderer;
}

Size TextRenderer::measure(std::string_view text, double size_px) {
    return measure_weighted(text, size_px, FontWeight::Regular);
}

Size TextRenderer::measure_weighted(std::string_view text, double size_px, FontWeight weight) {
    return m_impl->shaped(text, size_px, weight, -1).size;
}

Size TextRenderer::measure_wrapped(std::string_view text, double size_px, FontWeight weight,
                                   double wrap_width) {
    // A wrap width below 1 px is raised to 1 here as well as in new_layout, so all such widths
    // share one key.
    return m_impl->shaped(text, size_px, weight, std::max(wrap_width, 1.0)).size;
}

Point snapped_text_origin(Painter& painter, Point top_left, double baseline) {
    cairo_t* cr = painter.impl().cr;
    // Put the first baseline on a whole device pixel: glyphs then sit on the same row of
    // pixels wherever the line is drawn, which keeps text crisp and lines even.
    double bx = top_left.x, by = top_left.y + baseline;
    // Only y is snapped; at scale 1 with top 10.3 and baseline 11.4, the baseline at 21.7 rounds
    // to 22 and the returned top becomes 10.6.
    cairo_user_to_device(cr, &bx, &by);
    by = std::round(by);
    cairo_device_to_user(cr, &bx, &by);
    return {top_left.x, by - baseline};
}

void show_layout(Painter& painter, PangoLayout* layout, Point top_left, double baseline, Color color) {
    cairo_t* cr = painter.impl().cr;
    Point at = snapped_text_origin(painter, top_left, baseline);
    cairo_move_to(cr, at.x, at.y);
    set_source(cr, color);
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

void TextRenderer::draw_text(Painter& painter, std::string_view text, Point top_left, double size_px,
                             Color color) {
    draw_text_weighted(painter, text, top_left, size_px, FontWeight::Regular, color);
}

void TextRenderer::draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size_px,
                                      FontWeight weight, Color color) {
    // Empty text or a fully transparent colour returns before any shaping.
    if (text.empty() || color.a == 0) return;
    const ShapedText& s = m_impl->shaped(text, size_px, weight, -1);
    show_layout(painter, s.layout, top_left, s.baseline, color);
}

void TextRenderer::draw_wrapped(Painter& painter, std::string_view text, Point top_left, double size_px,
                                FontWeight weight, double wrap_width, Color color, TextAlign align) {
    if (text.empty() || color.a == 0) return;
    const ShapedText& s = m_impl->shaped(text, size_px, weight, std::max(wrap_width, 1.0));
    PangoAlignment wanted = align == TextAlign::Center ? PANGO_ALIGN_CENTER
                            : align == TextAlign::End  ? PANGO_ALIGN_RIGHT
                                                       : PANGO_ALIGN_LEFT;
    // The alignment is set on the cached layout itself, so it stays for the next user of the same
    // entry; it is written only when it differs.
    if (pango_layout_get_alignment(s.layout) != wanted) pango_layout_set_alignment(s.layout, wanted);
    show_layout(painter, s.layout, top_left, s.baseline, color);
}

void TextRenderer::draw_text_centered(Painter& painter, std::string_view text, Rect box, double size_px,
                                      FontWeight weight, Color color) {
    if (text.empty()) return;
    const ShapedText& s = m_impl->shaped(text, size_px, weight, -1);
    // Centres the logical box: a 40 px wide text in a 100 px wide box starts 30 px in.
    Point at{box.x0 + (box.width() - s.size.width) / 2, box.y0 + (box.height() - s.size.height) / 2};
    show_layout(painter, s.layout, at, s.baseline, color);
}

std::string TextRenderer::truncate(std::string_view text, double size_px, FontWeight weight,
                                   double max_width) {
    // Text that already fits comes back untouched; when even the ellipsis alone is too wide, the
    // result is empty.
    if (measure_weighted(text, size_px, weight).width <= max_width) return std::string(text);
    if (measure_weighted(ellipsis, size_px, weight).width > max_width) return {};
    Impl::Key key{std::string(text), quantise(size_px), static_cast<int>(weight), quantise(max_width)};
    if (auto found = m_impl->truncations.find(key); found != m_impl->truncations.end()) return found->second;
    // The truncation map is emptied whole once it reaches 4096 entries, not trimmed one entry at a
    // time.
    if (m_impl->truncations.size() >= cache_capacity) m_impl->truncations.clear();
    std::string cut = truncate_uncached(text, size_px, weight, max_width);
    m_impl->truncations.emplace(std::move(key), cut);
    return cut;
}

std::string TextRenderer::truncate_uncached(std::string_view text, double size_px, FontWeight weight,
                                            double max_width) {
    std::string valid = valid_utf8(text);
    // Grapheme boundaries: pango's cursor positions never split a cluster, a ZWJ sequence
    // or a base letter from its combining marks.
    int chars = static_cast<int>(g_utf8_strlen(valid.data(), static_cast<gssize>(valid.size())));
    // pango_get_log_attrs fills one entry per character plus one for the position after the last.
    std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
    pango_get_log_attrs(valid.data(), static_cast<int>(valid.size()), -1, pango_language_get_default(),
                        attrs.data(), chars + 1);
    std::vector<size_t> boundaries;  // byte offsets of cursor positions, ascending
    const char* p = valid.data();
    // Walks characters and attrs in step; the last index is the end of the text, so the full
    // length can be a boundary too.
    for (int i = 0; i <= chars; ++i) {
        if (attrs[static_cast<size_t>(i)].is_cursor_position)
            boundaries.push_back(static_cast<size_t>(p - valid.data()));
        if (i < chars) p = g_utf8_next_char(p);
    }
    PangoLayout* probe = m_impl->new_layout("", size_px, weight, -1);
    auto candidate = [&](size_t end) {
        std::string s = valid.substr(0, end);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
        return s + ellipsis;
    };
    auto fits = [&](const std::string& s) {
        pango_layout_set_text(probe, s.data(), static_cast<int>(s.size()));
        return Impl::logical_size(probe).width <= max_width;
    };
    // Width grows with the prefix, so the longest fitting prefix is found by bisection.
    size_t lo = 0, hi = boundaries.size();  // boundaries[lo] fits (offset 0 always does)
    // hi starts one past the last boundary and is never probed; reached through truncate, the
    // whole text is already known not to fit. With 11 boundaries: mid 5 fits so lo = 5, mid 8
    // fails so hi = 8, and so on until hi = lo + 1.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (fits(candidate(boundaries[mid])))
            lo = mid;
        else
            hi = mid;
    }
    g_object_unref(probe);
    // With no boundaries the result is the ellipsis alone.
    return candidate(boundaries.empty() ? 0 : boundaries[lo]);
}

void TextRenderer::draw_truncated(Painter& painter, std::string_view text, Point top_left, double size_px,
                                  FontWeight weight, double max_width, Color color) {
    draw_text_weighted(painter, truncate(text, size_px, weight, max_width), top_left, size_px, weight, color);
}

double TextRenderer::baseline(double size_px, FontWeight weight) {
    // The baseline comes from the cached layout of the fixed string Ag, so every call for one size
    // and weight shares a single entry.
    return m_impl->shaped("Ag", size_px, weight, -1).baseline;
}

orvu::Result<void> TextRenderer::add_font_file(const std::string& path) {
    // The file is added to fontconfig's current configuration; the font map is then told to reload
    // and every cache dropped, as layouts shaped with the old font set would no longer match.
    if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())))
        return orvu::Error::from("cannot load the font file " + path);
    pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(m_impl->font_map));
    clear_cache();
    return {};
}

uint64_t TextRenderer::revision() const {
    return m_impl->revision;
}
size_t TextRenderer::cached_layouts() const {
    // Counts plain and rich layouts only; truncated strings are not included.
    return m_impl->lru.size() + m_impl->rich_cache.size();
}

void TextRenderer::clear_cache() {
    m_impl->clear();
    ++m_impl->revision;
}

PangoContext* text_context(TextRenderer& renderer) {
    return renderer.impl().context;
}

std::shared_ptr<const RichTextLayout::Impl>* rich_cache_slot(TextRenderer& renderer, const std::string& key) {
    auto& cache = renderer.impl().rich_cache;
    // The map is emptied once it holds more than 4096 entries; operator[] then inserts an empty
    // slot for a new key, which shape() fills.
    if (cache.size() > cache_capacity) cache.clear();
    return &cache[key];
}

PangoLayout* new_plain_layout(TextRenderer& renderer, std::string_view text, double size_px,
                              double wrap_width) {
    return renderer.impl().new_layout(text, size_px, FontWeight::Regular, wrap_width);
}

namespace text_metrics {

double line_height_px(double size_px, double scale) {
    double h = TextRenderer::shared().measure("Ag", size_px).height;
    if (scale <= 0) return h;
    // Rounds the height up to whole device pixels and back: 16.2 at scale 2 gives ceil(32.4) / 2 =
    // 16.5. The 1e-6 keeps a height already on the grid, such as 16.0, from rising a pixel through
    // float error.
    return std::ceil(h * scale - 1e-6) / scale;
}

}  // namespace text_metrics

}  // namespace orvu_ui
