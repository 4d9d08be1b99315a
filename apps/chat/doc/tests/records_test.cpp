/*
 * Tests record helpers that need no document: status parsing, the ordering of reaction groups and
 * voice rosters, checks on a message before it is sent, and time and count arithmetic near the
 * int64 limits. Tests are tables of cases or direct lists of expectations, with small factory
 * functions building attachments that differ from a valid one in a single field.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/chat/doc/message_validity.hpp"
#include "apps/chat/doc/records.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace orvu::chat {
namespace {

TEST(PersonStatus, ParsesTextsAndFallsBackToOnline) {
    const struct {
        const char* text;
        PersonStatus want;
    } cases[] = {{"online", PersonStatus::Online}, {"idle", PersonStatus::Idle},
                 {"dnd", PersonStatus::Dnd},       {"offline", PersonStatus::Offline},
                 {"", PersonStatus::Online},       {"Idle", PersonStatus::Online},
                 {"away", PersonStatus::Online}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_person_status(c.text), c.want);
        // The round trip is checked only for texts that parse to themselves: "", "Idle" and "away"
        // fall back to Online, whose text is "online", so they are skipped.
        if (c.want != PersonStatus::Online || std::string_view(c.text) == "online") {
            EXPECT_EQ(person_status_text(c.want), c.text);
        }
    }
}

TEST(ReactionGroups, MostUsersFirstThenEmojiBytes) {
    // Expected: 🎉 with three users, then the two-user groups b and 👍, then the one-user groups a
    // and ✅.
    std::vector<ReactionGroup> groups = {
        {"\xF0\x9F\x91\x8D", {"u_a", "u_b"}},  // 👍
        {"b", {"u_a", "u_b"}},
        {"\xE2\x9C\x85", {"u_c"}},  // ✅
        {"a", {"u_a"}},
        {"\xF0\x9F\x8E\x89", {"u_a", "u_b", "u_c"}},  // 🎉
    };
    order_reaction_groups(groups);
    std::vector<std::string> order;
    for (const auto& group : groups) order.push_back(group.emoji);
    // Byte order puts ASCII before any multi-byte emoji, as unsigned bytes compare.
    EXPECT_EQ(order,
              (std::vector<std::string>{"\xF0\x9F\x8E\x89", "b", "\xF0\x9F\x91\x8D", "a", "\xE2\x9C\x85"}));
}

TEST(Roster, TalkingFirstThenUserId) {
    // The talking participants u_b and u_d come first, and within each group participants are
    // ordered by id.
    std::vector<VoiceParticipant> roster = {
        {"u_c", {}, false}, {"u_b", {}, true}, {"u_a", {}, false}, {"u_d", {}, true}};
    order_roster(roster);
    std::vector<std::string> users;
    for (const auto& participant : roster) users.push_back(participant.user);
    EXPECT_EQ(users, (std::vector<std::string>{"u_b", "u_d", "u_a", "u_c"}));
}

// 64 hex digits, the only blob length the checks accept.
const std::string blob64(64, 'F');

Attachment image(std::uint32_t w, std::uint32_t h) {
    return {Attachment::Image{"p.png", blob64, w, h}};
}
Attachment video(std::uint32_t w, std::uint32_t h, std::uint64_t size) {
    return {Attachment::Video{"v.mp4", blob64, w, h, size}};
}
Attachment file(std::string name, std::string blob, std::uint64_t size = 10) {
    return {Attachment::File{std::move(name), std::move(blob), size}};
}

TEST(MessageValidity, Rules) {
    const struct {
        const char* name;
        std::string id;
        std::string text;
        std::optional<Attachment> attachment;
        bool valid;
    } cases[] = {
        {"plain", "m_0123abcdef", "hi", std::nullopt, true},
        {"id_max_length", std::string(128, 'a'), "", std::nullopt, true},
        {"id_too_long", std::string(129, 'a'), "", std::nullopt, false},
        {"id_empty", "", "hi", std::nullopt, false},
        {"id_with_dash_and_digits", "Ab-9_", "hi", std::nullopt, true},
        {"id_with_space", "m 1", "hi", std::nullopt, false},
        {"id_with_non_ascii", "m_\xC3\xA9", "hi", std::nullopt, false},
        {"text_at_limit", "m_1", std::string(65536, 'x'), std::nullopt, true},
        {"text_over_limit", "m_1", std::string(65537, 'x'), std::nullopt, false},
        {"name_255_bytes", "m_1", "", file(std::string(255, 'n'), blob64), true},
        {"name_256_bytes", "m_1", "", file(std::string(256, 'n'), blob64), false},
        {"name_empty", "m_1", "", file("", blob64), false},
        {"name_with_tab", "m_1", "", file("a\tb", blob64), false},
        {"name_with_del", "m_1", "", file("a\x7f", blob64), false},
        {"name_with_u0085", "m_1", "", file("a\xC2\x85", blob64), false},
        {"name_with_u00a0", "m_1", "", file("a\xC2\xA0", blob64), true},
        {"name_not_utf8", "m_1", "", file("a\xff", blob64), false},
        {"blob_mixed_case", "m_1", "", file("f", std::string(32, 'a') + std::string(32, 'B')), true},
        {"blob_63_digits", "m_1", "", file("f", std::string(63, 'a')), false},
        {"blob_65_digits", "m_1", "", file("f", std::string(65, 'a')), false},
        {"blob_with_g", "m_1", "", file("f", std::string(63, 'a') + "g"), false},
        {"image_limits", "m_1", "", image(1, 16384), true},
        {"image_width_0", "m_1", "", image(0, 10), false},
        {"image_height_16385", "m_1", "", image(10, 16385), false},
        {"video_width_0", "m_1", "", video(0, 0, 1), true},
        {"video_width_16385", "m_1", "", video(16385, 1, 1), false},
        {"video_size_0", "m_1", "", video(1, 1, 0), false},
        {"video_size_32_mib", "m_1", "", video(1, 1, 33554432), true},
        {"video_size_over", "m_1", "", video(1, 1, 33554433), false},
        {"file_size_0", "m_1", "", file("f", blob64, 0), false},
        {"file_size_over", "m_1", "", file("f", blob64, 33554433), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_sent_message(c.id, c.text, c.attachment);
        // On failure the error message is printed, showing which rule rejected the case.
        EXPECT_EQ(!result.is_error(), c.valid) << (result.is_error() ? result.error().message : "");
    }
}

TEST(TimeHelpers, ExtremeTimesAreSafe) {
    constexpr std::int64_t min = INT64_MIN;
    constexpr std::int64_t max = INT64_MAX;
    const struct {
        const char* name;
        std::int64_t ts;
        const char* want;
    } clock[] = {{"epoch", 0, "00:00"},          {"minute_before_epoch", -60, "23:59"},
                 {"second_before", -1, "23:59"}, {"reference", 1782477600, "12:40"},
                 {"min", min, "08:29"},          {"max", max, "15:30"}};
    for (const auto& c : clock) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_time_of_day(c.ts), c.want);
    }
    // day_number floors: -1 and -86400 are day -1, and -86401 is day -2.
    EXPECT_EQ(day_number(-1), -1);
    EXPECT_EQ(day_number(-86400), -1);
    EXPECT_EQ(day_number(-86401), -2);
    // 1782431940 is 60 seconds before day 20630 starts, so the two times are only 45660 seconds
    // apart yet fall on days 20630 and 20629.
    EXPECT_EQ(days_before(1782477600, 1782431940), 1);  // 2026-06-25 23:59 is yesterday
    // INT64_MAX floors to day 106751991167300 and INT64_MIN to day -106751991167301; the
    // difference of 213503982334601 days fits in int64.
    EXPECT_EQ(days_before(max, min), 213503982334601);
    EXPECT_EQ(days_before(min, max), -213503982334601);

    // Each result stops at the bound instead of wrapping.
    EXPECT_EQ(saturating_sub(min, 1), min);
    EXPECT_EQ(saturating_sub(max, -1), max);
    EXPECT_EQ(saturating_sub(0, min), max);
    EXPECT_EQ(saturating_add(max, 1), max);
    EXPECT_EQ(saturating_add(min, -1), min);

    // unread_count(count, marker) is count minus marker held within the u32 range: 3-1 = 2, and
    // 3-7 is clamped to 0.
    EXPECT_EQ(unread_count(3, 1), 2u);
    EXPECT_EQ(unread_count(3, 7), 0u);   // messages were deleted since the marker
    EXPECT_EQ(unread_count(3, -4), 7u);  // a negative marker counts everything plus its distance
    // 5 + 2^32 = 4294967301 is 6 past UINT32_MAX, so the result saturates.
    EXPECT_EQ(unread_count(5, -(std::int64_t{1} << 32)), UINT32_MAX);  // not cut to 5
    // INT64_MAX - INT64_MIN does not fit in int64, yet the result still saturates to UINT32_MAX,
    // and the reverse order gives 0.
    EXPECT_EQ(unread_count(max, min), UINT32_MAX);
    EXPECT_EQ(unread_count(min, max), 0u);
}

}  // namespace
}  // namespace orvu::chat
