/*
 * Checks how the chat app works out its start-up facts from an environment made of plain values.
 * These facts are the data folder, a default display name, and a local identity taken in tiers:
 * the identity service, then a peer-id file in the data folder, then a hash of user and host, and
 * otherwise a fresh random id. FakeEnv turns maps and optionals into the StartupEnv callbacks, so
 * no case reads the real machine, while TempDir gives real folders for the file tier. Further
 * tests pin the string catalog, the launch descriptor, the workspace store path, and how a live
 * ChatApp differs from the demo base.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/chat_catalog.hpp"
#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/app/local_identity.hpp"
#include "base/random_uuid.hpp"

namespace {

using chat::LocalIdentity;
using chat::StartupEnv;
namespace fs = std::filesystem;

// A start-up environment made of plain values.
struct FakeEnv {
    // std::less<> lets `find` look up a string_view name without building a std::string.
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<runtime_identity::Identity> identity;
    std::optional<fs::path> xdg_data;
    std::optional<fs::path> home;
    fs::path hostname_file = "/nonexistent/hostname";
    int uuids = 0;

    StartupEnv env() {
        StartupEnv e;
        // A value that is not valid UTF-8 is reported as unset, which the non_utf8_user_is_unset
        // case relies on.
        e.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end() || !chat::is_valid_utf8(it->second)) return std::nullopt;
            return it->second;
        };
        // With no identity set, the service call fails and resolution moves on to the later tiers.
        e.load_identity = [this]() -> orvu::Result<runtime_identity::Identity> {
            if (identity) return *identity;
            return orvu::Error::from("no identity");
        };
        e.xdg_data_dir = [this] { return xdg_data; };
        e.home_dir = [this] { return home; };
        e.hostname_file = hostname_file;
        // Each call returns the call count as zero-padded decimal, 32 characters long. The first
        // call gives 31 zeros and then "1", so a freshly made id reads "u_000…0001". `uuids` also
        // lets a test prove that no id was made.
        e.new_uuid = [this] {
            ++uuids;
            std::string hex = std::to_string(uuids);
            return std::string(32 - hex.size(), '0') + hex;
        };
        return e;
    }
};

// Each folder has a random name, so TempDirs never share a path. The destructor restores owner
// permissions before removing the folder, and uses error_code overloads so cleanup can never
// throw.
class TempDir {
  public:
    TempDir() {
        m_path = fs::temp_directory_path() / ("orvu-startup-" + orvu::random_uuid_hex());
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Returns an empty string when the file is missing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Order of preference: ORVU_CHAT_DATA as given, even if relative; then the XDG data folder plus
// "orvu-chat"; then home plus ".local/share/orvu-chat"; otherwise no folder. An empty variable
// counts as unset.
TEST(DataDir, ResolvesInOrder) {
    const struct {
        const char* name;
        std::optional<std::string> orvu_chat_data;
        std::optional<fs::path> xdg;
        std::optional<fs::path> home;
        std::optional<fs::path> want;
    } cases[] = {
        {"explicit_relative_kept_as_is", "rel/data", "/xdg", "/home/a", fs::path("rel/data")},
        {"explicit_absolute", "/srv/chat", std::nullopt, std::nullopt, fs::path("/srv/chat")},
        {"empty_counts_as_unset", "", "/xdg", "/home/a", fs::path("/xdg/orvu-chat")},
        {"xdg", std::nullopt, "/xdg", "/home/a", fs::path("/xdg/orvu-chat")},
        {"home", std::nullopt, std::nullopt, "/home/a", fs::path("/home/a/.local/share/orvu-chat")},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv fake;
        if (c.orvu_chat_data) fake.vars["ORVU_CHAT_DATA"] = *c.orvu_chat_data;
        fake.xdg_data = c.xdg;
        fake.home = c.home;
        EXPECT_EQ(chat::resolve_data_dir(fake.env()), c.want);
    }
}

// Names are split on spaces, dots, underscores and hyphens, and empty pieces are dropped. Each
// piece has its first letter upper-cased and the rest kept, so "ßtraße" becomes "SStraße" because
// ß upper-cases to "SS". USER wins over USERNAME, and "You" is used when neither gives a piece.
TEST(DefaultDisplayName, CapitalisesEachPiece) {
    const struct {
        const char* name;
        std::optional<std::string> user;
        std::optional<std::string> username;
        const char* want;
    } cases[] = {
        {"underscore", "ada_lovelace", std::nullopt, "Ada Lovelace"},
        {"mixed_separators", " grace..b-hopper ", std::nullopt, "Grace B Hopper"},
        {"unicode_first_letter", "émile", std::nullopt, "Émile"},
        {"sharp_s_upper_cases_fully", "ßtraße", std::nullopt, "SStraße"},
        {"rest_unchanged", "mcDonald", std::nullopt, "McDonald"},
        {"only_separators", "._- -_.", std::nullopt, "You"},
        {"blank", "   ", std::nullopt, "You"},
        {"unset", std::nullopt, std::nullopt, "You"},
        {"username_fallback", std::nullopt, "linus", "Linus"},
        {"user_wins", "ada", "linus", "Ada"},
        {"non_utf8_user_is_unset", std::string("\xff\xfe"), "linus", "Linus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv fake;
        if (c.user) fake.vars["USER"] = *c.user;
        if (c.username) fake.vars["USERNAME"] = *c.username;
        EXPECT_EQ(chat::default_display_name(fake.env()), c.want);
    }
}

// The service's key decides the id: "u_" followed by the hex of its first eight bytes. Here key[i]
// = i·17, giving 0x00, 0x11, … 0x77 and hence "u_0011223344556677". The colour comes from the
// whole 32-byte key, and the display name is trimmed.
TEST(LocalIdentity, IdentityServiceComesFirst) {
    FakeEnv fake;
    runtime_identity::Identity identity;
    identity.display_name = "  Ada Lovelace\n";
    for (size_t i = 0; i < 32; ++i) identity.key[i] = static_cast<uint8_t>(i * 17);
    fake.identity = identity;
    TempDir dir;
    LocalIdentity local = chat::resolve_local_identity(dir.path(), fake.env());
    EXPECT_EQ(local.id, "u_0011223344556677");
    EXPECT_EQ(local.name, "Ada Lovelace");
    EXPECT_EQ(local.initials, "AL");
    EXPECT_EQ(local.color_idx,
              chat::color_index_of(std::string_view(reinterpret_cast<const char*>(identity.key.data()), 32)));
    EXPECT_FALSE(fs::exists(dir.path() / "peer-id")) << "tier 1 writes nothing";

    // A blank service name falls back to the name derived from USER.
    fake.identity->display_name = " \t";
    fake.vars["USER"] = "grace_hopper";
    EXPECT_EQ(chat::resolve_local_identity(dir.path(), fake.env()).name, "Grace Hopper");
}

// An absent, empty or blank file gets a fresh UUID id written to it. A valid id is read trimmed,
// but the file is kept byte for byte. Content that is not an id is left alone, and the id comes
// from the user-and-host hash instead.
TEST(LocalIdentity, PeerIdFileTier) {
    const struct {
        const char* name;
        std::optional<std::string> stored;  // file content, or absent
        std::string want_id;                // "new" for a fresh UUID id
        std::optional<std::string> file_after;
    } cases[] = {
        {"absent_creates", std::nullopt, "new", "u_00000000000000000000000000000001"},
        {"trimmed", "  u_abc123 \n", "u_abc123", "  u_abc123 \n"},
        {"empty_regenerated", "", "new", "u_00000000000000000000000000000001"},
        {"blank_regenerated", " \n\t ", "new", "u_00000000000000000000000000000001"},
        {"not_an_id_left_alone", "hello world", "tier3", "hello world"},
        {"wrong_prefix_left_alone", "x_abc", "tier3", "x_abc"},
        {"binary_left_alone", std::string("u_\xff\x01", 4), "tier3", std::string("u_\xff\x01", 4)},
        {"oversized_left_alone", "u_" + std::string(1000, 'a'), "tier3", "u_" + std::string(1000, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The nested folder does not exist yet, so the absent case also needs the resolver to
        // create it.
        auto data = dir.path() / "nested" / "orvu-chat";
        if (c.stored) {
            fs::create_directories(data);
            std::ofstream(data / "peer-id", std::ios::binary) << *c.stored;
        }
        FakeEnv fake;
        fake.vars["USER"] = "ada";
        fake.vars["HOSTNAME"] = "box";
        LocalIdentity local = chat::resolve_local_identity(data, fake.env());
        if (c.want_id == "new")
            EXPECT_EQ(local.id, "u_00000000000000000000000000000001");
        else if (c.want_id == "tier3")
            EXPECT_EQ(
                local.id, "u_" + [] {
                    char buf[17];
                    std::snprintf(buf, sizeof buf, "%016llx",
                                  static_cast<unsigned long long>(orvu::fnv1a_64("ada@box")));
                    return std::string(buf);
                }());
        else
            EXPECT_EQ(local.id, c.want_id);
        EXPECT_EQ(local.name, "Ada");
        // In the file and hash tiers the colour comes from the id string, not from a key.
        EXPECT_EQ(local.color_idx, chat::color_index_of(local.id));
        EXPECT_EQ(read_file(data / "peer-id"), c.file_after);
        // Nothing but the id file is left in the folder (no temporary files).
        size_t entries = std::distance(fs::directory_iterator(data), fs::directory_iterator());
        // Exactly one entry must remain: the peer-id file.
        EXPECT_EQ(entries, 1u);
    }
}

TEST(LocalIdentity, UnreadablePeerIdIsNeverReplaced) {
    // A "peer-id" that exists but cannot be read as a file (here a folder, which fails
    // even for root) must not be taken for an absent one and replaced.
    TempDir dir;
    fs::create_directories(dir.path() / "peer-id" / "inside");
    FakeEnv fake;
    fake.vars["USER"] = "ada";
    fake.vars["HOSTNAME"] = "box";
    LocalIdentity local = chat::resolve_local_identity(dir.path(), fake.env());
    // Some id is still produced, without a fresh UUID and without touching the folder.
    EXPECT_TRUE(local.id.starts_with("u_"));
    EXPECT_EQ(fake.uuids, 0) << "no new id is made";
    EXPECT_TRUE(fs::is_directory(dir.path() / "peer-id" / "inside"));
}

// Creating the data folder beneath a regular file fails, so the id falls through to the hash of
// "ada@box".
TEST(LocalIdentity, UnwritableDataDirFallsThroughToUserAndHost) {
    FakeEnv fake;
    fake.vars["USER"] = "ada";
    fake.vars["HOSTNAME"] = "box";
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // The data directory would have to be created under a regular file: impossible.
    LocalIdentity local = chat::resolve_local_identity(dir.path() / "file" / "data", fake.env());
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(orvu::fnv1a_64("ada@box")));
    EXPECT_EQ(local.id, std::string("u_") + buf);
}

// HOSTNAME is used untrimmed, while the hostname file is trimmed. An empty HOSTNAME falls back to
// the file, and USERNAME stands in for USER. A missing user still hashes as "@h".
TEST(LocalIdentity, UserAndHostTier) {
    TempDir dir;
    auto hostname_file = dir.path() / "hostname";
    std::ofstream(hostname_file) << "  filehost \n";
    auto hashed = [](const std::string& text) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(orvu::fnv1a_64(text)));
        return std::string("u_") + buf;
    };
    const struct {
        const char* name;
        std::map<std::string, std::string, std::less<>> vars;
        bool hostname_readable;
        std::string want;  // "random" for a fresh UUID id
    } cases[] = {
        {"user_and_host", {{"USER", "ada"}, {"HOSTNAME", "box"}}, true, hashed("ada@box")},
        {"host_untrimmed", {{"USER", "ada"}, {"HOSTNAME", " box "}}, true, hashed("ada@ box ")},
        {"host_from_file_trimmed", {{"USER", "ada"}}, true, hashed("ada@filehost")},
        {"empty_hostname_uses_file", {{"USER", "ada"}, {"HOSTNAME", ""}}, true, hashed("ada@filehost")},
        {"username_fallback", {{"USERNAME", "bob"}, {"HOSTNAME", "h"}}, true, hashed("bob@h")},
        {"no_user", {{"HOSTNAME", "h"}}, true, hashed("@h")},
        {"nothing_known", {}, false, "random"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv fake;
        fake.vars = c.vars;
        fake.hostname_file = c.hostname_readable ? hostname_file : dir.path() / "missing";
        // With no data folder the file tier is skipped; two calls tell a stable id from a random
        // one.
        LocalIdentity first = chat::resolve_local_identity(std::nullopt, fake.env());
        LocalIdentity second = chat::resolve_local_identity(std::nullopt, fake.env());
        if (c.want == "random") {
            EXPECT_NE(first.id, second.id) << "a fresh id every start";
            // A random id is "u_" followed by 32 lowercase hex digits.
            EXPECT_TRUE(std::regex_match(first.id, std::regex("u_[0-9a-f]{32}")));
        } else {
            EXPECT_EQ(first.id, c.want);
            EXPECT_EQ(second.id, c.want) << "stable across starts";
        }
    }
}

// "!!!" has no letter to take, and with no identity and no USER the name is "You"; both give the
// initials "Y".
TEST(LocalIdentity, InitialsFallBackToY) {
    FakeEnv fake;
    runtime_identity::Identity identity;
    identity.display_name = "!!!";
    fake.identity = identity;
    EXPECT_EQ(chat::resolve_local_identity(std::nullopt, fake.env()).initials, "Y");
    fake.identity.reset();
    EXPECT_EQ(chat::resolve_local_identity(std::nullopt, fake.env()).initials, "Y") << "\"You\" gives Y";
}

TEST(RandomUuid, IsVersion4InLowerCaseHex) {
    std::string a = orvu::random_uuid_hex();
    // 32 lowercase hex digits with no dashes: the 13th is the version 4, and the 17th is the
    // variant, one of 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")));
    EXPECT_NE(a, orvu::random_uuid_hex());
}

TEST(ChatCatalog, HoldsTheShippedStrings) {
    // The exact byte size pins the whole text, not just the keys checked below.
    EXPECT_EQ(chat::chat_catalog_text().size(), 726u);
    EXPECT_TRUE(chat::chat_catalog_text().starts_with("# Chat — user-facing strings.\n"));
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"chat-mention-agent-tag", "agent"},
        {"chat-identity-available", "Available"},
        {"chat-identity-in-voice", "In voice"},
        {"chat-sidebar-add-category", "＋ Category"},
        {"chat-call-mute", "Mute"},
        {"chat-call-unmute", "Unmute"},
        {"chat-call-deafen", "Deafen"},
        {"chat-call-undeafen", "Undeafen"},
        {"chat-call-audio-only", "Audio only"},
        {"chat-call-collapse", "Collapse"},
        {"chat-call-leave", "Leave"},
    };
    EXPECT_EQ(chat::chat_catalog().size(), std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(chat::translate(c.key), c.text) << c.key;
    // One comment line above each of the four key groups, in order.
    std::string text(chat::chat_catalog_text());
    size_t previous = 0;
    for (const char* key : {"chat-mention-agent-tag", "chat-identity-available", "chat-sidebar-add-category",
                            "chat-call-mute"}) {
        // The key is found at the start of a line.
        size_t at = text.find(std::string("\n") + key);
        ASSERT_NE(at, std::string::npos);
        // The nearest "# " line before each key must lie after the previous group's key, so every
        // group has its own comment above it. The header on the text's first line has no newline
        // before it, so it never counts as the first group's comment.
        size_t comment = text.rfind("\n# ", at);
        EXPECT_GT(comment, previous) << key;
        previous = at;
    }
}

TEST(LaunchDescriptor, DescribesTheApplication) {
    auto descriptor = chat::chat_launch_descriptor();
    EXPECT_EQ(descriptor.application_id, "so.orvu.chat");
    // Only a few positions in the 22 names are pinned.
    ASSERT_EQ(descriptor.shot_scenarios.size(), 22u);
    EXPECT_EQ(descriptor.shot_scenarios.front(), "narrow");
    EXPECT_EQ(descriptor.shot_scenarios[6], "collaboration");
    EXPECT_EQ(descriptor.shot_scenarios[20], "floating-call-returned");
    EXPECT_EQ(descriptor.shot_scenarios.back(), "palette");
    auto size = descriptor.window_size();
    EXPECT_EQ(size.width, 1280u);
    EXPECT_EQ(size.height, 800u);
    EXPECT_TRUE(descriptor.can_close());
    EXPECT_TRUE(descriptor.font_files.empty() && descriptor.icon_folders.empty() &&
                descriptor.drop_mime_types.empty() && descriptor.catalog_locales.empty());
    EXPECT_EQ(
        (std::array{descriptor.fullscreen, descriptor.borderless, descriptor.resizable, descriptor.high_dpi}),
        (std::array{false, false, true, true}));
}

TEST(LaunchDescriptor, PersistenceOpensTheWorkspaceFileInTheDataDirectory) {
    FakeEnv fake;
    fake.vars["ORVU_CHAT_DATA"] = "/nonexistent/srv/chat";
    auto store = chat::open_workspace_store({"so.orvu.chat", true}, fake.env());
    // The store path is the resolved data folder joined with "workspace.automerge".
    EXPECT_EQ(store.path(), fs::path("/nonexistent/srv/chat/workspace.automerge"));
    FakeEnv nowhere;
    // With the flag false and an environment that resolves no folder, the store has no path.
    EXPECT_FALSE(chat::open_workspace_store({"so.orvu.chat", false}, nowhere.env()).path().has_value());
}

TEST(ChatApp, LiveModeUsesTheResolvedIdentityAndClearsTheDemoSelection) {
    auto base = chat::ChatApp::create_base();
    EXPECT_FALSE(base->is_live());
    // The demo base keeps its built-in identity and starts with a workspace and channel selected.
    EXPECT_EQ(base->identity(), (LocalIdentity{"u_me", "You", "OD", 0}));
    EXPECT_EQ(base->view().selected_workspace, "ws_acme");
    EXPECT_EQ(base->view().selected_channel, "c_crit");

    TempDir dir;
    FakeEnv fake;
    fake.vars["ORVU_CHAT_DATA"] = dir.path().string();
    fake.vars["USER"] = "ada_lovelace";
    auto live = chat::ChatApp::create_live(fake.env());
    EXPECT_TRUE(live->is_live());
    EXPECT_EQ(live->data_dir(), dir.path());
    EXPECT_EQ(live->identity().name, "Ada Lovelace");
    EXPECT_EQ(live->identity().initials, "AL");
    // The id equals the file's exact contents, so the live app wrote peer-id with no trailing
    // whitespace.
    EXPECT_EQ(live->identity().id, read_file(dir.path() / "peer-id"));
    EXPECT_TRUE(live->view().selected_workspace.empty());
    EXPECT_TRUE(live->view().return_workspace.empty());
    EXPECT_TRUE(live->view().selected_channel.empty());
    EXPECT_FALSE(live->view().focused_message.has_value());
    // The demo base has a thread open, while a live session starts with none.
    EXPECT_TRUE(base->view().open_thread.has_value()) << "the demo opens a thread";
    EXPECT_FALSE(live->view().open_thread.has_value()) << "a live session does not";
}

}  // namespace
