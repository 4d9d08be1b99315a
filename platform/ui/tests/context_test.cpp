/*
 * Covers the i18n manager and the permission context. The catalog tests check key fallback and the
 * revision counter. That counter changes when a catalog is added or a different locale is set, and
 * not on a failed or repeated `set_locale`. The permission cases check what each preset grants,
 * and how revoking Read also refuses writes.
 */
#include <gtest/gtest.h>

#include "orvu_ui/i18n.hpp"
#include "orvu_ui/permission.hpp"

namespace {

using orvu_ui::EmbeddedCatalog;
using orvu_ui::PermissionContext;
using orvu_ui::PermissionRequest;

EmbeddedCatalog catalog(const char* locale, const char* text) {
    // `release_value` assumes the catalog text parses, so a malformed fixture fails the test here.
    return EmbeddedCatalog::parse(locale, text).release_value();
}

TEST(I18nManager, FallsBackAndCountsRevisions) {
    orvu_ui::I18nManager i18n(catalog("en-US", "chat-call-mute = Mute\nchat-call-leave = Leave\n"));
    uint64_t start = i18n.revision();
    EXPECT_EQ(i18n.t("chat-call-mute"), "Mute");
    // An unknown key is returned as the key itself.
    EXPECT_EQ(i18n.t("chat-unknown"), "chat-unknown");

    // `set_locale` refuses a locale with no catalog and leaves the revision alone.
    EXPECT_FALSE(i18n.set_locale("de-DE")) << "no catalog yet";
    EXPECT_EQ(i18n.revision(), start);
    // Adding a catalog bumps the revision, and switching to it bumps it again.
    i18n.add_catalog(catalog("de-DE", "chat-call-mute = Stumm\n"));
    EXPECT_GT(i18n.revision(), start);
    uint64_t added = i18n.revision();
    EXPECT_TRUE(i18n.set_locale("de-DE"));
    EXPECT_GT(i18n.revision(), added);
    EXPECT_EQ(i18n.t("chat-call-mute"), "Stumm");
    EXPECT_EQ(i18n.t("chat-call-leave"), "Leave") << "missing keys come from the fallback";

    uint64_t switched = i18n.revision();
    EXPECT_TRUE(i18n.set_locale("de-DE"));
    // Repeating the current locale returns true but does not bump the revision.
    EXPECT_EQ(i18n.revision(), switched) << "setting the same locale changes nothing";
}

TEST(PermissionContext, AnswersTheRequestsItGrants) {
    const struct {
        const char* name;
        PermissionContext context;
        bool read, write, media;
    } cases[] = {
        {"permissive", PermissionContext::permissive(), true, true, true},
        {"read_only", PermissionContext::read_only(), true, false, false},
        {"denied", PermissionContext::denied(), false, false, false},
        {"media_revoked", PermissionContext::permissive().with(PermissionRequest::RealtimeMedia, false), true,
         true, false},
        // Write access without read access is not a coherent grant; it is refused.
        {"write_without_read", PermissionContext::permissive().with(PermissionRequest::Read, false), false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.context.check(PermissionRequest::Read), c.read);
        EXPECT_EQ(c.context.check(PermissionRequest::WorkspaceWrite), c.write);
        EXPECT_EQ(c.context.check(PermissionRequest::RealtimeMedia), c.media);
    }
}

}  // namespace
