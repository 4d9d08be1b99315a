// The import worker's checks on real files: what is shared, what is refused with which text,
// and that nothing outside the attachment directory (links, "..") is ever read.

#include "apps/chat/attachments/file_import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "apps/chat/attachments/beneath_open.hpp"
#include "apps/chat/attachments/tests/temp_dir.hpp"

namespace {

using attach_test::TempDir;
namespace oc = orvu::chat;

std::string png_header(uint32_t w, uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
    b += std::string("\x08\x06\0\0\0", 5);
    b += std::string(4, '\0');
    return b;
}

struct Fixture {
    TempDir dir{"attach-import"};
    TempDir outside{"attach-outside"};
    TempDir store_root{"attach-store"};
    blob_store::FsBlobStore store{store_root.path(), blob_store::Limits{}};

    std::string import_error(const std::string& path) {
        auto result = oc::import_file(dir.str(), path, &store);
        return result.is_error() ? result.error().message : "shared";
    }
};

TEST(FileImport, RefusalsAndTheirTexts) {
    Fixture fx;
    const auto& d = fx.dir;
    d.write("exact.bin", std::string(oc::max_import_bytes, 'x'));
    d.write("over.bin", std::string(oc::max_import_bytes + 1, 'x'));
    d.write("empty.txt", "");
    d.write("sub/inner.txt", "inner");
    std::filesystem::create_directories(d.path() / "folder");
    ::mkfifo((d.path() / "pipe").c_str(), 0600);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (d.path() / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    bool have_device = ::mknod((d.path() / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;

    const struct {
        std::string path;
        std::string want;
    } cases[] = {
        {d.str() + "/exact.bin", "shared"},
        {d.str() + "/over.bin", "file is not shareable or exceeds 32 MiB"},
        {d.str() + "/empty.txt", "file is empty"},
        {d.str() + "/missing.txt", "file is unavailable"},
        {d.str() + "/folder", "file is not shareable or exceeds 32 MiB"},
        {d.str() + "/pipe", "file is not shareable or exceeds 32 MiB"},  // no writer: must not block
        {d.str() + "/sock", "file is not shareable or exceeds 32 MiB"},
        {d.str() + "/sub/inner.txt", "shared"},
        {d.str() + "/./sub//inner.txt", "shared"},
        {d.str() + "/sub/../sub/inner.txt", "file is unavailable"},
        {d.str() + "/../" + fx.outside.path().filename().string() + "/x", "file is unavailable"},
        {d.str(), "file is unavailable"},
        {d.str() + "x/a.txt", "file is unavailable"},
        {"relative/a.txt", "file is unavailable"},
        {d.str() + std::string("/exact.bin\0.png", 15), "file is unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(fx.import_error(c.path), c.want) << c.path;
    if (have_device) {
        EXPECT_EQ(fx.import_error(d.str() + "/zero"), "file is not shareable or exceeds 32 MiB");
    }
    ::close(sock);
}

TEST(FileImport, SharedBytesAreInTheStoreUnderTheirHash) {
    Fixture fx;
    std::string picture = png_header(640, 360) + "rest of the picture";
    fx.dir.write("shot.png", picture);
    fx.dir.write("clip.MP4", "not really a video");
    fx.dir.write("bad\xFFname.txt", "hello");

    auto shot = oc::import_file(fx.dir.str(), fx.dir.str() + "/shot.png", &fx.store);
    ASSERT_FALSE(shot.is_error()) << shot.error().message;
    std::vector<uint8_t> bytes(picture.begin(), picture.end());
    EXPECT_EQ(shot.value().blob, blob_store::content_id_of(bytes));
    EXPECT_EQ(fx.store.get(shot.value().blob).value(), bytes);
    EXPECT_EQ(shot.value().name, "shot.png");
    EXPECT_EQ(shot.value().size, picture.size());
    EXPECT_EQ(shot.value().width, 640u);
    EXPECT_EQ(shot.value().height, 360u);
    EXPECT_FALSE(shot.value().video);

    auto clip = oc::import_file(fx.dir.str(), fx.dir.str() + "/clip.MP4", &fx.store);
    ASSERT_FALSE(clip.is_error());
    EXPECT_TRUE(clip.value().video);
    EXPECT_EQ(clip.value().width, 0u);

    auto bad = oc::import_file(fx.dir.str(), fx.dir.str() + "/bad\xFFname.txt", &fx.store);
    ASSERT_FALSE(bad.is_error());
    EXPECT_EQ(bad.value().name, "bad\xEF\xBF\xBDname.txt");
    // The id the record carries is the one the picture loader accepts.
    EXPECT_TRUE(blob_store::is_content_id(bad.value().blob));

    auto no_store = oc::import_file(fx.dir.str(), fx.dir.str() + "/shot.png", nullptr);
    ASSERT_TRUE(no_store.is_error());
    EXPECT_EQ(no_store.error().message, "shared content store refused the attachment");
}

TEST(FileImport, LinksNeverLeadToAFileOutside) {
    Fixture fx;
    auto key = fx.outside.write("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
    fx.dir.write("real.txt", "fine");
    std::filesystem::create_symlink(key, fx.dir.path() / "design.png");
    std::filesystem::create_symlink(fx.outside.path(), fx.dir.path() / "shared");
    std::filesystem::create_symlink("real.txt", fx.dir.path() / "inside-link.txt");
    for (std::string name : {"design.png", "shared/id_ed25519", "inside-link.txt"}) {
        EXPECT_NE(fx.import_error(fx.dir.str() + "/" + name), "shared") << name;
    }
    // Nothing was stored: the key's bytes are not in the content store.
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----";
    std::vector<uint8_t> key_bytes(text.begin(), text.end());
    EXPECT_EQ(fx.store.state(blob_store::content_id_of(key_bytes)), blob_store::BlobState::Missing);
}

TEST(FileImport, BothOpeningPathsRefuseLinksAndDotDot) {
    Fixture fx;
    auto key = fx.outside.write("key", "secret");
    fx.dir.write("a/b.txt", "ok");
    std::filesystem::create_symlink(key, fx.dir.path() / "a" / "link");
    std::filesystem::create_symlink(fx.outside.path(), fx.dir.path() / "out");
    int base = ::open(fx.dir.str().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base, 0);
    using Open = int (*)(int, const std::vector<std::string>&, int);
    const struct {
        std::vector<std::string> components;
        bool opens;
    } cases[] = {
        {{"a", "b.txt"}, true},
        {{"a", "link"}, false},
        {{"out", "key"}, false},
        {{"..", "x"}, false},
        {{"a", "..", "a", "b.txt"}, false},
        {{"a/b.txt"}, false},
        {{}, false},
    };
    for (Open open : {Open{&oc::open_beneath}, Open{&oc::open_beneath_by_steps}}) {
        for (const auto& c : cases) {
            int fd = open(base, c.components, O_RDONLY | O_NONBLOCK);
            EXPECT_EQ(fd >= 0, c.opens) << c.components.size();
            if (fd >= 0) ::close(fd);
        }
    }
    ::close(base);
}

}  // namespace
