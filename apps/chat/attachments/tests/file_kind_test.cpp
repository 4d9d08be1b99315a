#include "apps/chat/attachments/file_kind.hpp"

#include <gtest/gtest.h>

namespace {

using orvu::chat::FileKind;

TEST(FileKind, ByExtensionIgnoringAsciiCase) {
    const struct {
        const char* name;
        FileKind kind;
    } cases[] = {
        {"a.png", FileKind::Image},       {"a.JPG", FileKind::Image},    {"a.jpeg", FileKind::Image},
        {"a.WebP", FileKind::Image},      {"a.gif", FileKind::Image},    {"a.bmp", FileKind::Image},
        {"clip.MP4", FileKind::Video},    {"a.webm", FileKind::Video},   {"a.mov", FileKind::Video},
        {"a.mkv", FileKind::Video},       {"a.m4v", FileKind::Video},    {"a.avi", FileKind::Video},
        {"a.ogv", FileKind::Video},       {"README", FileKind::None},    {"archive.tar.gz", FileKind::None},
        {"png", FileKind::None},          {"a.png.txt", FileKind::None}, {"a.txt.png", FileKind::Image},
        {"a.", FileKind::None},           {".mp4", FileKind::Video},     {"a.pngx", FileKind::None},
        {"a.p\xC3\xA9g", FileKind::None},
    };
    for (const auto& c : cases) EXPECT_EQ(orvu::chat::file_kind(c.name), c.kind) << c.name;
}

TEST(FileKind, NamesAreRepairedAndCleaned) {
    const struct {
        std::string in;
        std::string repaired;
        std::string cleaned;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"caf\xC3\xA9.png", "caf\xC3\xA9.png", "caf\xC3\xA9.png"},
        {"bad\xFF.png", "bad\xEF\xBF\xBD.png", "bad\xEF\xBF\xBD.png"},
        {"\xC3", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"tab\there", "tab\there", "tab_here"},
        {"del\x7F", "del\x7F", "del_"},
        {"c1\xC2\x85x", "c1\xC2\x85x", "c1_x"},
        {"", "", "file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvu::chat::repair_utf8(c.in), c.repaired) << c.in;
        EXPECT_EQ(orvu::chat::clean_attachment_name(c.in), c.cleaned) << c.in;
    }
}

TEST(FileKind, LongNamesAreCutOnACharacterBoundary) {
    // 127 two-byte characters and a three-byte one: 257 bytes; the cut may not split "€".
    std::string name;
    for (int i = 0; i < 127; ++i) name += "\xC3\xA9";
    name += "\xE2\x82\xAC";
    std::string cleaned = orvu::chat::clean_attachment_name(name);
    EXPECT_EQ(cleaned.size(), 254u);
    EXPECT_EQ(cleaned, name.substr(0, 254));
    std::string ascii(300, 'a');
    EXPECT_EQ(orvu::chat::clean_attachment_name(ascii).size(), 255u);
}

}  // namespace
