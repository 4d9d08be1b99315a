/*
 * Checks the XDG directory lookups and the identity file parser and loader. ScopedEnv sets or
 * unsets an environment variable for the length of a block and puts the old state back when the
 * block ends, so each case sees exactly the variables it names. The loader test writes a real file
 * under a temporary configuration directory and deletes it afterward.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "runtime_identity.hpp"
#include "xdg_paths.hpp"

namespace {

// Restores an environment variable on scope exit; a null value means the variable is unset for the
// scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied now, because the pointer from getenv may not stay valid after
        // setenv.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the exact prior state: the old value if there was one, otherwise the variable is
    // removed again.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

  private:
    std::string m_name;
    // Empty when the variable did not exist, which is different from existing with an empty value.
    std::optional<std::string> m_old;
};

TEST(XdgPaths, FollowTheBaseDirectoryRules) {
    {
        ScopedEnv home("HOME", "/home/ada");
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        // A relative value must be ignored, so the expected config directory falls back to HOME
        // plus .config.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
        EXPECT_EQ(xdg_paths::home(), std::filesystem::path("/home/ada"));
        EXPECT_EQ(xdg_paths::data_dir(), std::filesystem::path("/home/ada/.local/share"));
        EXPECT_EQ(xdg_paths::config_dir(), std::filesystem::path("/home/ada/.config"));
    }
    {
        // Each block is its own scope, so the first block's variables are already restored here.
        ScopedEnv home("HOME", "/home/ada");
        ScopedEnv data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(xdg_paths::data_dir(), std::filesystem::path("/data"));
    }
}

TEST(RuntimeIdentity, ParsesTheIdentityFile) {
    // Comment lines are skipped and spaces around the name are trimmed; the key is 64 hex digits
    // read as 32 bytes in either letter case.
    auto parsed = runtime_identity::unix::parse(
        "# who I am\n"
        "name =  Ada Lovelace \n"
        "key = 00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed.value().display_name, "Ada Lovelace");
    EXPECT_EQ(parsed.value().key[0], 0x00);
    EXPECT_EQ(parsed.value().key[1], 0x11);
    EXPECT_EQ(parsed.value().key[10], 0xaa);
    EXPECT_EQ(parsed.value().key[31], 0xff);
}

TEST(RuntimeIdentity, RefusesMalformedFiles) {
    const std::string key = "key = " + std::string(64, 'a') + "\n";
    // Each case must be refused: missing or repeated entries, a bad key length or digit, an
    // unknown entry, invalid UTF-8, or text that is too large.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no_key", "name = Ada\n"},
        {"no_name", key},
        {"short_key", "name = Ada\nkey = abcd\n"},
        {"non_hex_key", "name = Ada\nkey = " + std::string(63, 'a') + "g\n"},
        {"unknown_entry", "name = Ada\n" + key + "colour = red\n"},
        {"twice", "name = Ada\nname = Bob\n" + key},
        {"not_utf8", "name = \xc3\x28\n" + key},
        {"too_large", "name = " + std::string(5000, 'a') + "\n" + key},
    };
    for (const auto& c : cases) {
        // Puts the case name into any failure message, because the loop otherwise reports every
        // failure the same way.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(runtime_identity::unix::parse(c.text).is_error());
    }
}

TEST(RuntimeIdentity, LoadsFromTheConfigurationDirectory) {
    auto dir = std::filesystem::temp_directory_path() / "orvu-identity-test";
    // Removes any leftover directory first, so the absent-file check below really starts without a
    // file.
    std::filesystem::remove_all(dir);
    ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
    EXPECT_TRUE(runtime_identity::unix::load().is_error()) << "absent file";
    std::filesystem::create_directories(dir / "orvu");
    // The file sits in a subdirectory of the configuration directory; 64 '7' digits make every key
    // byte 0x77.
    std::ofstream(dir / "orvu" / "identity") << "name = Grace\nkey = " << std::string(64, '7') << "\n";
    auto loaded = runtime_identity::unix::load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().display_name, "Grace");
    EXPECT_EQ(loaded.value().key[5], 0x77);
    std::filesystem::remove_all(dir);
}

}  // namespace
