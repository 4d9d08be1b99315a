// Saving a received attachment: the download directory and never replacing a file.

#include "apps/chat/attachments/attachment_save.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "apps/chat/attachments/tests/temp_dir.hpp"

namespace {

using attach_test::TempDir;
namespace oc = orvu::chat;

// Reads a whole file as bytes, for comparing saved contents.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A view of the string's bytes that is valid only while text lives; each call here passes a
// literal.
std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(AttachmentSave, DownloadDirectory) {
    TempDir home("save-home");
    home.write(".config/user-dirs.dirs",
               "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    TempDir bare("save-bare");
    const struct {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> want;
    } cases[] = {
        {{{"XDG_DOWNLOAD_DIR", "/srv/dl"}, {"HOME", home.str()}}, "/srv/dl"},
        {{{"HOME", home.str()}}, home.path() / "Fetched"},
        {{{"HOME", bare.str()}}, bare.path() / "Downloads"},
        {{{"HOME", bare.str()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}},
         bare.str() + "/Fetched"},
        {{{"XDG_DOWNLOAD_DIR", "relative"}, {"HOME", bare.str()}}, bare.path() / "Downloads"},
        {{}, std::nullopt},
    };
    // An absolute XDG_DOWNLOAD_DIR wins. Otherwise user-dirs.dirs under HOME/.config gives Fetched
    // with $HOME expanded, and without that file HOME/Downloads is used. XDG_CONFIG_HOME moves the
    // config lookup while $HOME still expands to the bare home. A relative XDG_DOWNLOAD_DIR is
    // ignored, and an empty environment gives no directory.
    for (const auto& c : cases) {
        // Looks names up in the case's map instead of the process environment.
        auto env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(oc::download_dir(env), c.want);
    }
}

TEST(AttachmentSave, NeverReplacesAFile) {
    TempDir dir("save-dir");
    dir.write("report.pdf", "mine");
    dir.write("report (1).pdf", "also mine");
    // report.pdf and report (1).pdf both exist, so the next free counter is 2, and neither
    // existing file is touched.
    auto saved = oc::save_new_file(dir.path(), "report.pdf", bytes_of("theirs"));
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    EXPECT_EQ(saved.value(), dir.path() / "report (2).pdf");
    EXPECT_EQ(read(dir.path() / "report.pdf"), "mine");
    EXPECT_EQ(read(dir.path() / "report (1).pdf"), "also mine");
    EXPECT_EQ(read(saved.value()), "theirs");

    const struct {
        std::string name;
        std::string want;
    } names[] = {
        {"notes", "notes"}, {".hidden", ".hidden"}, {"..", "file"},         {".", "file (1)"},
        {"", "file (2)"},   {"a/b.txt", "a_b.txt"}, {"../../x", ".._.._x"}, {"bad\x01.txt", "bad_.txt"},
    };
    // The cases share one directory and run in order. ".." becomes "file", so "." finds "file"
    // taken and gets "file (1)", and "" gets "file (2)". Slashes become "_" while dots stay.
    for (const auto& c : names) {
        auto out = oc::save_new_file(dir.path(), c.name, bytes_of("x"));
        ASSERT_FALSE(out.is_error()) << c.name;
        EXPECT_EQ(out.value(), dir.path() / c.want) << c.name;
    }
    // A symbolic link in the way is a name taken, never followed.
    TempDir outside("save-outside");
    // The link's target does not exist, so following the link would create a file outside the
    // directory; the check after the save shows that none appeared.
    std::filesystem::create_symlink(outside.path() / "target", dir.path() / "link.txt");
    auto linked = oc::save_new_file(dir.path(), "link.txt", bytes_of("x"));
    ASSERT_FALSE(linked.is_error());
    EXPECT_EQ(linked.value(), dir.path() / "link (1).txt");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "target"));

    // A long name keeps room for the counter, cut on a character boundary.
    std::string long_name;
    for (int i = 0; i < 125; ++i) long_name += "\xC3\xA9";
    long_name += ".txt";  // 254 bytes
    ASSERT_FALSE(oc::save_new_file(dir.path(), long_name, bytes_of("1")).is_error());
    // The first save takes the 254-byte name. The second must add " (1)", 4 more bytes, so the
    // stem is shortened to stay within 255 bytes while keeping " (1).txt".
    auto second = oc::save_new_file(dir.path(), long_name, bytes_of("2"));
    ASSERT_FALSE(second.is_error());
    std::string written = second.value().filename().string();
    EXPECT_LE(written.size(), 255u);
    EXPECT_EQ(written.substr(written.size() - 8), " (1).txt");
    EXPECT_EQ(read(second.value()), "2");
}

}  // namespace
