// The tray's listing over real directories: order, limits, kinds, links and odd names.

#include "apps/chat/attachments/candidate_listing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "apps/chat/attachments/tests/temp_dir.hpp"

namespace {

using attach_test::TempDir;
namespace oc = orvu::chat;

// Collects the shown names in result order.
std::vector<std::string> names(const std::vector<oc::AttachmentCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

TEST(CandidateListing, OrderKindsSizesAndOneLevelOfFolders) {
    TempDir dir("attach-list");
    dir.write("beta.MP4", "12345");
    dir.write("Alpha.png", "1");
    dir.write("alpha.txt", "12");
    dir.write("zeta", "");
    dir.write("docs/Notes.pdf", "123");
    dir.write("docs/deeper/hidden.txt", "never listed");
    dir.write("bad\xFF.webm", "x");
    // Two links, one to a file and one to a directory; neither the links nor anything under /etc
    // may appear.
    std::filesystem::create_symlink("/etc/hostname", dir.path() / "link.txt");
    std::filesystem::create_directory_symlink("/etc", dir.path() / "etc-link");

    // The expected order is by lower-cased name, so "alpha.png" comes before "alpha.txt".
    // "Notes.pdf" comes from docs yet sorts as "notes.pdf" among the top-level names, and
    // docs/deeper is two levels down and never reached.
    auto listed = oc::list_candidates(dir.str());
    ASSERT_FALSE(listed.is_error());
    const auto& list = listed.value();
    EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha.png", "alpha.txt", "bad\xEF\xBF\xBD.webm",
                                                     "beta.MP4", "Notes.pdf", "zeta"}));
    const struct {
        std::string name;
        std::string path;
        uint64_t size;
        bool video;
    } want[] = {
        {"Alpha.png", dir.str() + "/Alpha.png", 1, false},
        {"alpha.txt", dir.str() + "/alpha.txt", 2, false},
        {"bad\xEF\xBF\xBD.webm", dir.str() + "/bad\xFF.webm", 1, true},
        {"beta.MP4", dir.str() + "/beta.MP4", 5, true},
        {"Notes.pdf", dir.str() + "/docs/Notes.pdf", 3, false},
        {"zeta", dir.str() + "/zeta", 0, false},
    };
    // The bad byte is replaced in the name but kept in the path, and the empty file zeta reports
    // size 0.
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].path, want[i].path) << i;
        EXPECT_EQ(list[i].size, want[i].size) << i;
        EXPECT_EQ(list[i].is_video, want[i].video) << i;
    }
}

TEST(CandidateListing, LimitsAndMissingDirectory) {
    TempDir dir("attach-many");
    // 250 files exceed the default collect limit of 200, and the 60 kept are fewer still.
    for (int i = 0; i < 250; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        dir.write(name, "x");
    }
    auto listed = oc::list_candidates(dir.str());
    ASSERT_FALSE(listed.is_error());
    const auto& list = listed.value();
    ASSERT_EQ(list.size(), 60u);
    // Sorted, unique, and (since the walk stops at 200) drawn from at most 200 files: with
    // names f000..f249 the first 60 of any 200 end no later than f109.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].name, list[i].name);
    EXPECT_LE(list.back().name, std::string("f109.txt"));

    // With a smaller collection limit the walk stops earlier.
    auto few = oc::list_candidates(dir.str(), oc::ListingLimits{10, 60, 4096});
    ASSERT_FALSE(few.is_error());
    EXPECT_EQ(few.value().size(), 10u);

    // A folder holding only folders ends after the examined-entry bound.
    TempDir nested("attach-nested");
    for (int i = 0; i < 30; ++i)
        std::filesystem::create_directories(nested.path() / ("d" + std::to_string(i)));
    nested.write("d0/x.txt", "x");
    // Examining only 5 entries stops among the 30 folders, so the only possible candidate is
    // x.txt, and only if d0 is reached in time.
    auto bounded = oc::list_candidates(nested.str(), oc::ListingLimits{200, 60, 5});
    ASSERT_FALSE(bounded.is_error());
    EXPECT_LE(bounded.value().size(), 1u);

    auto missing = oc::list_candidates(dir.str() + "/nope");
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "workspace is unavailable");
    // Six characters with a NUL in the middle, refused before any system call sees a cut-short
    // path.
    EXPECT_TRUE(oc::list_candidates(std::string("/tmp\0x", 6)).is_error());
}

}  // namespace
