// The text field's block layout must wrap exactly as one layout of the whole text does,
// after any sequence of edits, while re-shaping only a few lines per edit.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvu_ui/text.hpp"
#include "text/text_impl.hpp"
#include "widgets/text_blocks.hpp"

namespace {

using orvu_ui::TextBlocks;
using orvu_ui::TextRenderer;

constexpr double font_size = 15;
constexpr double width = 420;

// Line starts, height and caret positions of one layout of the whole text, the reference.
struct Reference {
    std::vector<size_t> line_starts;
    int height = 0;
    PangoLayout* layout = nullptr;
    explicit Reference(const std::string& text) {
        layout = orvu_ui::new_plain_layout(TextRenderer::shared(), text, font_size, width);
        for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
            line_starts.push_back(static_cast<size_t>(static_cast<PangoLayoutLine*>(l->data)->start_index));
        int w = 0;
        pango_layout_get_size(layout, &w, &height);
    }
    ~Reference() { g_object_unref(layout); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
};

void expect_same_as_whole(const TextBlocks& blocks, const std::string& text, const std::string& step) {
    SCOPED_TRACE(step);
    Reference ref(text);
    ASSERT_EQ(blocks.line_count(), static_cast<int>(ref.line_starts.size()));
    for (int line = 0; line < blocks.line_count(); ++line)
        ASSERT_EQ(blocks.line_range(line).first, ref.line_starts[static_cast<size_t>(line)])
            << "line " << line;
    EXPECT_EQ(static_cast<int>(blocks.height() * PANGO_SCALE + 0.5), ref.height);
    // The caret at a few offsets stands where the whole layout puts it.
    for (size_t offset : {size_t{0}, text.size() / 3, text.size() / 2, text.size()}) {
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        PangoRectangle strong;
        pango_layout_get_cursor_pos(ref.layout, static_cast<int>(offset), &strong, nullptr);
        orvu_ui::Rect caret = blocks.cursor(offset);
        EXPECT_NEAR(caret.x0, double(strong.x) / PANGO_SCALE, 0.01) << "offset " << offset;
        EXPECT_NEAR(caret.y0, double(strong.y) / PANGO_SCALE, 0.01) << "offset " << offset;
    }
}

std::string words(size_t bytes, std::mt19937& random) {
    static const char* vocabulary[] = {"a",    "long",    "draft",   "of",   "words", "that", "wraps",
                                       "over", "several", "lines,",  "with", "ünï",   "çødé", "and",
                                       "🙂", "emoji",   "between", "them", "—",     "the",  "end"};
    std::string out;
    while (out.size() < bytes) {
        out += vocabulary[random() % std::size(vocabulary)];
        out += ' ';
    }
    return out;
}

// Moves an offset back to the start of its character.
size_t char_start(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

TEST(TextBlocks, EveryKindOfEditWrapsAsTheWholeTextDoes) {
    std::mt19937 random(7);
    enum class Op { TypeAtEnd, BackspaceAtEnd, InsertWord, DeleteRange, LineBreak, LongWord, TypeInside };
    std::string text = words(3000, random);
    // A few paragraphs, an empty line and a word longer than a line.
    text.insert(char_start(text, 500), "\n");
    text.insert(char_start(text, 900), "\n\n");
    text.insert(char_start(text, 1500), std::string(150, 'x') + " ");
    TextBlocks blocks;
    blocks.update(TextRenderer::shared(), text, font_size, width);
    expect_same_as_whole(blocks, text, "start");
    ASSERT_GT(blocks.block_count(), 3u) << "a long text is kept in several blocks";

    for (int step = 0; step < 240; ++step) {
        auto op = static_cast<Op>(step % 7);
        size_t at = char_start(text, random() % (text.size() + 1));
        switch (op) {
            case Op::TypeAtEnd:
                text += (step % 3 == 0) ? " " : "e";
                break;
            case Op::BackspaceAtEnd:
                if (!text.empty()) text.erase(char_start(text, text.size() - 1));
                break;
            case Op::InsertWord:
                text.insert(at, words(1, random));
                break;
            case Op::DeleteRange: {
                size_t end = char_start(text, at + random() % 120);
                text.erase(at, end - at);
                break;
            }
            case Op::LineBreak:
                text.insert(at, "\n");
                break;
            case Op::LongWord:
                text.insert(at, std::string(60 + random() % 80, 'w'));
                break;
            case Op::TypeInside:
                text.insert(at, "q");
                break;
        }
        blocks.update(TextRenderer::shared(), text, font_size, width);
        expect_same_as_whole(blocks, text, "step " + std::to_string(step) + " op " + std::to_string(int(op)));
        if (HasFatalFailure()) return;
    }
    // Down to nothing and back.
    text.clear();
    blocks.update(TextRenderer::shared(), text, font_size, width);
    expect_same_as_whole(blocks, text, "empty");
    text = "one\n";
    blocks.update(TextRenderer::shared(), text, font_size, width);
    expect_same_as_whole(blocks, text, "a line and a break");
}

TEST(TextBlocks, AKeyReShapesOnlyTheLinesNearIt) {
    std::mt19937 random(11);
    std::string text = words(10000, random);
    TextBlocks blocks;
    blocks.update(TextRenderer::shared(), text, font_size, width);
    const struct {
        const char* name;
        double where;  // fraction of the text
    } cases[] = {{"at the end", 1.0}, {"in the middle", 0.5}, {"near the start", 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = char_start(text, static_cast<size_t>(c.where * static_cast<double>(text.size())));
        const std::string typed = "typing here ";
        size_t before = blocks.bytes_shaped();
        for (char key : typed) {
            text.insert(at++, 1, key);
            blocks.update(TextRenderer::shared(), text, font_size, width);
        }
        // A block or two and a few lines around each key; more only where the new text really
        // pushes words down through many lines. Laying the whole text out per key would shape
        // all of it for each.
        EXPECT_LT(blocks.bytes_shaped() - before, typed.size() * text.size() / 4);
        expect_same_as_whole(blocks, text, c.name);
    }
    // A new width lays the text out again as a whole.
    size_t before = blocks.bytes_shaped();
    blocks.update(TextRenderer::shared(), text, font_size, width - 100);
    EXPECT_GE(blocks.bytes_shaped() - before, text.size());
    Reference narrow_ref(text);  // at the old width: the line counts must differ
    EXPECT_GT(blocks.line_count(), static_cast<int>(narrow_ref.line_starts.size()));
}

}  // namespace
