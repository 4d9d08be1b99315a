/*
 * Tests for the file-system blob store and the image sniffer. Each fixture test gets its own
 * temporary root named after the test, emptied before and after it runs. files_under_root counts
 * every regular file, including leftover temporaries. Byte builders such as png_header and the
 * hand-built heads give exact headers whose dimensions the sniffer must read back. The last test
 * touches the process-wide store slot, which starts empty.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "blob_store.hpp"

namespace {

using blob_store::BlobState;
using blob_store::FsBlobStore;
using blob_store::ImageInfo;
using Bytes = std::vector<uint8_t>;
using namespace std::literals;

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Declared ahead because UpperCaseIdsNameTheSameBlob uses it before its definition below.
Bytes png_header(uint32_t w, uint32_t h);

class BlobStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        m_root =
            std::filesystem::temp_directory_path() /
            ("orvu-blob-test-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A stale folder left by an interrupted run would otherwise change the file counts.
        std::filesystem::remove_all(m_root);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    size_t files_under_root() const {
        size_t n = 0;
        // A store that never wrote anything has no root yet, which counts as zero files.
        if (!std::filesystem::exists(m_root)) return 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
            if (entry.is_regular_file()) ++n;
        return n;
    }

    std::filesystem::path m_root;
};

TEST_F(BlobStoreTest, PutAndGetRoundTripUnderTheSha256Id) {
    FsBlobStore store(m_root, {});
    auto id = store.put(bytes_of("abc"));
    ASSERT_TRUE(id.has_value()) << id.error().message;
    // The known SHA-256 digest of "abc", so the id is the plain hash in lower-case hex.
    EXPECT_EQ(id.value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(store.get(id.value()).value(), bytes_of("abc"));
    EXPECT_EQ(store.state(id.value()), BlobState::Present);
    EXPECT_EQ(store.put(bytes_of("abc")).value(), id.value()) << "storing again is harmless";
    // The second put found matching bytes and returned early, leaving one file.
    EXPECT_EQ(files_under_root(), 1u);

    // An empty blob still gets an id and a file, and reads back as empty.
    auto empty = store.put({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(store.get(empty.value()).value().empty());
}

TEST_F(BlobStoreTest, RefusedPutLeavesNothingBehind) {
    blob_store::Limits limits;
    limits.max_blob_bytes = 8;
    FsBlobStore store(m_root, limits);
    auto refused = store.put(Bytes(9, 'x'));
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("limit"), std::string::npos);
    // The refusal comes before any folder is created, so the root does not even exist.
    EXPECT_EQ(files_under_root(), 0u);
    EXPECT_TRUE(store.put(Bytes(8, 'x')).has_value()) << "exactly the limit is accepted";
}

TEST_F(BlobStoreTest, IdsThatAreNotContentIdsNeverBecomePaths) {
    FsBlobStore store(m_root, {});
    auto id = store.put(bytes_of("secret")).value();
    // A file just outside the store that a crafted id might try to reach.
    std::filesystem::create_directories(m_root);
    std::ofstream(m_root / "outside") << "do not read";
    // In order: empty, one digit short, one digit long, non-hex letters, dots, a parent-folder
    // prefix, and a non-hex letter after upper-case digits.
    const std::string cases[] = {
        "",
        id.substr(0, 63),
        id + "0",
        std::string(64, 'g'),
        std::string(62, 'a') + "..",
        "../outside" + std::string(54, 'a'),
        std::string(63, 'A') + "G",
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(blob_store::is_content_id(bad));
        EXPECT_EQ(store.state(bad), BlobState::Invalid);
        EXPECT_TRUE(store.get(bad).is_error());
        EXPECT_FALSE(store.sniff(bad).has_value());
    }
    // A well-formed id with no file is Missing, not Invalid.
    EXPECT_EQ(store.state(std::string(64, 'a')), BlobState::Missing);
}

TEST_F(BlobStoreTest, DamagedBlobIsReportedNotReturned) {
    FsBlobStore store(m_root, {});
    auto id = store.put(bytes_of("original")).value();
    // "tampered" has the same 8 bytes as "original", so only the hash check in get can catch it.
    std::ofstream(m_root / id.substr(0, 2) / id.substr(2), std::ios::trunc) << "tampered";
    auto got = store.get(id);
    ASSERT_TRUE(got.is_error());
    EXPECT_NE(got.error().message.find("damaged"), std::string::npos);
}

// Putting the right bytes again repairs a stored copy that was damaged, whether or not the
// damage changed its size.
TEST_F(BlobStoreTest, PuttingTheRightBytesRepairsADamagedCopy) {
    const struct {
        const char* name;
        std::string damage;
    } cases[] = {{"same_size", "ORIGINAL"}, {"shorter", "orig"}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store over the same root each round; the blob from the previous case is
        // overwritten, not added.
        FsBlobStore store(m_root, {});
        auto id = store.put(bytes_of("original")).value();
        std::ofstream(m_root / id.substr(0, 2) / id.substr(2), std::ios::trunc) << c.damage;
        ASSERT_TRUE(store.get(id).is_error());
        EXPECT_EQ(store.put(bytes_of("original")).value(), id);
        auto got = store.get(id);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got.value(), bytes_of("original"));
        EXPECT_EQ(files_under_root(), 1u) << "no temporary files left";
    }
}

// One rule for ids in every layer: either case names the blob, which is stored under the
// lower-case form.
TEST_F(BlobStoreTest, UpperCaseIdsNameTheSameBlob) {
    FsBlobStore store(m_root, {});
    Bytes picture = png_header(3, 2);
    auto id = store.put(picture).value();
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = id;
    // Upper-cases every even position, so the id mixes both cases.
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
    for (const auto& name : {upper, mixed}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(blob_store::is_content_id(name));
        EXPECT_EQ(blob_store::canonical_content_id(name), id);
        EXPECT_EQ(store.state(name), BlobState::Present);
        auto got = store.get(name);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got.value(), picture);
        EXPECT_EQ(store.sniff(name), (ImageInfo{ImageInfo::Format::Png, 3, 2}));
    }
    // The file exists under the lower-case name.
    EXPECT_TRUE(std::filesystem::exists(m_root / id.substr(0, 2) / id.substr(2))) << "stored in lower case";
    EXPECT_EQ(files_under_root(), 1u);
}

// get refuses a stored file larger than the read limit (a file replaced behind the store's
// back) and reads one exactly at it.
TEST_F(BlobStoreTest, TheLargestReadIsBounded) {
    blob_store::Limits limits;
    limits.max_read_bytes = 64;
    FsBlobStore store(m_root, limits);
    // 64 bytes equals max_read_bytes and is read. 65 bytes is still under the default put limit
    // but is refused by get.
    auto at_limit = store.put(Bytes(64, 'a')).value();
    EXPECT_TRUE(store.get(at_limit).has_value());
    auto over = store.put(Bytes(65, 'b')).value();
    auto got = store.get(over);
    ASSERT_TRUE(got.is_error());
    EXPECT_NE(got.error().message.find("too large"), std::string::npos) << got.error().message;
}

Bytes png_header(uint32_t w, uint32_t h) {
    // The eight-byte signature, chunk length 13, then "IHDR". The 4-byte width and height follow
    // big-endian, then five more header bytes, 29 bytes in all.
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    b.insert(b.end(), {8, 6, 0, 0, 0});
    return b;
}

Bytes truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST(ImageSniff, ReadsDimensionsOfEveryFormat) {
    Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x04, 'J',  'F',  // APP0 segment
                  0xff, 0xc0, 0x00, 0x11, 0x08, 0x01, 0xe0, 0x02, 0x80, 0x03};
    Bytes gif = bytes_of("GIF89a");
    // Width 0x0140 = 320 and height 0x00c8 = 200, little-endian.
    gif.insert(gif.end(), {0x40, 0x01, 0xc8, 0x00, 0, 0});
    Bytes bmp = bytes_of("BM");
    bmp.resize(14, 0);
    // The 40-byte header size at offset 14 brings the head to exactly the 26 bytes the BMP reader
    // needs.
    bmp.insert(bmp.end(), {40, 0, 0, 0, 0x20, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff});  // 32 x -16 (top-down)
    Bytes webp_lossless = bytes_of("RIFF\0\0\0\0WEBPVP8L\0\0\0\0"sv);
    // 14-bit width-1 = 99, height-1 = 49.
    uint32_t bits = 99 | (49u << 14);
    webp_lossless.insert(webp_lossless.end(),
                         {0x2f, static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)});
    // Padded to 32 bytes because the WebP reader wants at least 30.
    webp_lossless.resize(32, 0);
    Bytes webp_extended = bytes_of("RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0"sv);
    webp_extended.insert(webp_extended.end(), {0x1f, 0x03, 0x00, 0xdf, 0x01, 0x00});  // 800 x 480
    Bytes webp_lossy = bytes_of("RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0"sv);
    // The start code lands at 23..25, followed by width 0x0280 = 640 and height 0x01e0 = 480.
    webp_lossy.insert(webp_lossy.end(), {0x9d, 0x01, 0x2a, 0x80, 0x02, 0xe0, 0x01});  // 640 x 480

    const struct {
        const char* name;
        Bytes head;
        std::optional<ImageInfo> want;
    } cases[] = {
        {"png", png_header(1024, 768), ImageInfo{ImageInfo::Format::Png, 1024, 768}},
        {"jpeg_after_app0", jpeg, ImageInfo{ImageInfo::Format::Jpeg, 640, 480}},
        {"gif", gif, ImageInfo{ImageInfo::Format::Gif, 320, 200}},
        {"bmp_top_down", bmp, ImageInfo{ImageInfo::Format::Bmp, 32, 16}},
        {"webp_lossless", webp_lossless, ImageInfo{ImageInfo::Format::WebP, 100, 50}},
        {"webp_extended", webp_extended, ImageInfo{ImageInfo::Format::WebP, 800, 480}},
        {"webp_lossy", webp_lossy, ImageInfo{ImageInfo::Format::WebP, 640, 480}},
        {"png_zero_width", png_header(0, 5), std::nullopt},
        {"truncated_png", truncated(png_header(5, 5), 20), std::nullopt},
        {"text", bytes_of("hello, this is not a picture at all"), std::nullopt},
        {"empty", {}, std::nullopt},
        {"jpeg_without_frame", {0xff, 0xd8, 0xff, 0xd9}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blob_store::sniff_image(c.head), c.want);
    }
}

TEST_F(BlobStoreTest, SniffsStoredPicturesWithinTheSideLimit) {
    FsBlobStore store(m_root, {});
    auto ok = store.put(png_header(16384, 2)).value();
    auto huge = store.put(png_header(16385, 2)).value();
    // The test expects a side of 16384 to be inside the default limit and 16385 to be outside it.
    EXPECT_EQ(store.sniff(ok), (ImageInfo{ImageInfo::Format::Png, 16384, 2}));
    EXPECT_FALSE(store.sniff(huge).has_value());
}

TEST(ProcessStore, InstallsOnce) {
    // Expects nothing installed yet in this process, so no earlier test may call set_store.
    EXPECT_EQ(blob_store::store(), nullptr);
    // The path is never written, since no put is made.
    auto first = std::make_shared<FsBlobStore>("/tmp/a", blob_store::Limits{});
    EXPECT_TRUE(blob_store::set_store(first));
    EXPECT_FALSE(blob_store::set_store(std::make_shared<FsBlobStore>("/tmp/b", blob_store::Limits{})));
    EXPECT_EQ(blob_store::store(), first);
}

}  // namespace
