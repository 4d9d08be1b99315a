/*
 * Tests the view rules one at a time by calling the chat:: functions directly with literal inputs,
 * with no app or frame. The rules cover grouping messages by author and time, naming authors, day
 * labels, local wall-clock time, composer height, scroll stepping, member order, nouns and the
 * inbox badge. The msg and person builders set only the fields a case varies and leave the rest
 * value-initialised. Only WallClock touches process state: it changes TZ and puts it back at the
 * end.
 */
#include "apps/chat/app/view_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

using chat::Message;
using chat::Person;
using orvu::chat::PersonStatus;

// Sets id, author, timestamp and an optional parent on a value-initialised Message; a set parent
// marks the message as a reply.
Message msg(std::string id, std::string author, int64_t ts,
            std::optional<std::string> parent = std::nullopt) {
    Message m{};
    m.id = std::move(id);
    m.author = std::move(author);
    m.ts = ts;
    m.parent = std::move(parent);
    return m;
}

// The empty string and the 0 fill the two fields that come between name and status in Person.
Person person(std::string id, std::string name, PersonStatus status = PersonStatus::Online,
              bool agent = false) {
    return Person{std::move(id), std::move(name), "", 0, status, agent};
}

TEST(AuthorGroups, FiveMinutesApartGroupAndRepliesAreSkipped) {
    std::vector<Message> messages = {
        msg("a", "u_1", 1000),       msg("b", "u_1", 1300),  // 300 s: same group
        msg("r", "u_2", 1310, "a"),                          // a reply: never a row
        msg("c", "u_1", 1601),                               // 301 s after b: new group
        msg("d", "u_2", 1602),                               // another author
        msg("e", "u_2", 1602 - 300),                         // earlier by exactly 300 s: joins
    };
    // Groups are lists of indices into messages. The reply at index 2 is in no group. The 300 s
    // gap is inclusive, and it is compared as a distance, so e (index 5), 300 s earlier than d,
    // still joins d's group.
    auto groups = chat::author_groups(messages);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (std::vector<size_t>{0, 1}));
    EXPECT_EQ(groups[1], (std::vector<size_t>{3}));
    EXPECT_EQ(groups[2], (std::vector<size_t>{4, 5}));
}

TEST(AuthorGroups, ExtremeTimesDoNotOverflow) {
    // The gap between INT64_MIN and INT64_MAX does not fit in int64, yet the two must still count
    // as far apart and give two groups.
    std::vector<Message> messages = {msg("a", "u_1", INT64_MIN), msg("b", "u_1", INT64_MAX)};
    EXPECT_EQ(chat::author_groups(messages).size(), 2u);
}

TEST(DisplayName, YouNamesAndSomeone) {
    // A name of only spaces counts as blank, so u_blank gets the fallback form.
    std::vector<Person> people = {person("u_ada", "Ada"), person("u_blank", "   ")};
    std::vector<std::string> aliases = {"u_old"};
    const struct {
        const char* name;
        const char* author;
        const char* want;
    } cases[] = {
        {"local", "u_me", "You"},
        {"alias", "u_old", "You"},
        {"known", "u_ada", "Ada"},
        {"blank_name", "u_blank", "Someone (u_bl)"},
        {"after_colon", "peer:abcdef", "Someone (abcd)"},
        {"after_last_at", "x@y@hostname", "Someone (host)"},
        {"multibyte", "u:ééééé", "Someone (éééé)"},
        {"nothing_after", "peer:", "Someone (peer:)"},
    };
    // Local and alias ids both give "You". The fallback shows the first four characters of
    // whatever follows the last ':' or '@', or of the whole id when there is no separator.
    // Characters are counted, not bytes, so "ééééé" gives "éééé". When nothing follows the
    // separator, the whole id is shown, as with "peer:".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chat::display_name(c.author, people, "u_me", aliases), c.want);
    }
}

TEST(DayLabel, RelativeToTheReference) {
    const int64_t ref = chat::reference_time;  // 2026-06-26 12:40 UTC
    const struct {
        const char* name;
        std::optional<int64_t> ts;
        const char* want;
    } cases[] = {
        {"no_messages", std::nullopt, "Today"},
        {"same_day", ref - 3600, "Today"},
        {"later_than_now", ref + 86400 * 3, "Today"},
        {"yesterday_2359", 1782431940, "Yesterday"},  // 2026-06-25 23:59 UTC
        {"three_days", ref - 3 * 86400, "3 days ago"},
        {"before_epoch", -1, "20631 days ago"},
    };
    // No timestamp, or one later than the reference, gives Today rather than a negative count. A
    // time before the epoch still counts its days forward to the reference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chat::day_label(c.ts, ref), c.want);
    }
}

// The zone is set by a POSIX TZ rule, so the test needs no zone database.
TEST(WallClock, LocalZoneWithDaylightSavingOrUtc) {
    // TZ is copied into before because the pointer getenv returns may not survive the setenv calls
    // below.
    const char* saved = std::getenv("TZ");
    std::string before = saved ? saved : "";
    const int64_t january = 1767268800;  // 2026-01-01 12:00 UTC
    const int64_t july = 1782907200;     // 2026-07-01 12:00 UTC
    const struct {
        const char* zone;
        int64_t ts;
        int64_t want_offset;
    } cases[] = {
        {"UTC0", july, 0},
        {"IST-5:30", july, 5 * 3600 + 1800},
        {"EST5EDT,M3.2.0,M11.1.0", january, -5 * 3600},
        {"EST5EDT,M3.2.0,M11.1.0", july, -4 * 3600},
        {"IST-5:30", std::numeric_limits<int64_t>::max(), 0},  // beyond any calendar: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // In POSIX TZ rules an offset east of UTC is written with a minus sign, so IST-5:30 adds 5
        // h 30 min. tzset makes the C library read the changed variable.
        setenv("TZ", c.zone, 1);
        tzset();
        // Passing true adds the zone's offset at that instant: EST5EDT gives −5 h in January and
        // −4 h in July, because its daylight-saving rule covers July.
        EXPECT_EQ(chat::wall_clock_seconds(c.ts, true), c.ts + c.want_offset);
        EXPECT_EQ(chat::wall_clock_seconds(c.ts, false), c.ts);  // screenshots keep UTC
    }
    // 23:30 UTC is already the next day in India: the label counts local days.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    const int64_t late = 1782430200;  // 2026-06-25 23:30 UTC, 2026-06-26 05:00 in India
    const int64_t now = 1782477600;   // 2026-06-26 12:40 UTC
    EXPECT_EQ(chat::day_label(late, now), "Yesterday");
    // day_label counts the seconds it is given, so a caller that wants local days converts both
    // times with wall_clock_seconds first.
    EXPECT_EQ(chat::day_label(chat::wall_clock_seconds(late, true), chat::wall_clock_seconds(now, true)),
              "Today");
    // The previous TZ is restored, or TZ is removed if it was unset, and tzset runs again so later
    // tests see the original zone.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ComposerHeight, OneLineToTheCap) {
    EXPECT_EQ(chat::composer_height(19), 76);
    EXPECT_EQ(chat::composer_height(0), 76);
    EXPECT_EQ(chat::composer_height(57), 76 + 38);
    EXPECT_EQ(chat::composer_height(5000), 200);
}

// scroll_step takes the state, the content height H, the viewport height V and an optional row
// (top, height) to reveal. The checks cover clamping, keeping place while content grows, sticking
// to the bottom, revealing a row and content shorter than the viewport.
TEST(Scrolling, ClampStickGrowthAndReveal) {
    chat::ScrollState st;
    st.from_bottom = 5000;
    st.stick_to_bottom = false;
    chat::scroll_step(st, 1000, 400, std::nullopt);
    // With H = 1000 and V = 400, the offset can be at most 600.
    EXPECT_EQ(st.from_bottom, 600);  // clamped to H − V
    EXPECT_FALSE(st.stick_to_bottom);

    // New content while scrolled up: the offset grows with it, the view stays put.
    double top_before = chat::content_top(st, 1000, 400);
    chat::scroll_step(st, 1100, 400, std::nullopt);
    // Scrolled up and not sticking, the offset grows by the 100 px of new content (600 to 700), so
    // content_top does not move.
    EXPECT_EQ(st.from_bottom, 700);
    EXPECT_EQ(chat::content_top(st, 1100, 400), top_before);

    // At the bottom the list follows new messages.
    chat::ScrollState bottom;
    // A default ScrollState sticks to the bottom, so growth from 1000 to 1200 keeps the offset at
    // 0.
    chat::scroll_step(bottom, 1000, 400, std::nullopt);
    chat::scroll_step(bottom, 1200, 400, std::nullopt);
    EXPECT_EQ(bottom.from_bottom, 0);
    EXPECT_TRUE(bottom.stick_to_bottom);

    chat::ScrollState near;
    near.from_bottom = 0.4;
    near.stick_to_bottom = false;
    near.last_content_height = 1000;
    chat::scroll_step(near, 1000, 400, std::nullopt);
    // An offset of 0.4 px from the bottom is close enough to count as at the bottom, so sticking
    // is turned back on.
    EXPECT_TRUE(near.stick_to_bottom);

    // Reveal puts the row's middle at the viewport's middle.
    chat::ScrollState reveal;
    reveal.reveal_pending = true;
    chat::scroll_step(reveal, 2000, 400, std::make_pair(300.0, 100.0));
    EXPECT_FALSE(reveal.reveal_pending);
    // The row spans 300 to 400, so its middle is 350. Putting it at V / 2 = 200 means content_top
    // = −150. The reveal is consumed after one step.
    EXPECT_EQ(chat::content_top(reveal, 2000, 400) + 350, 200);

    // Content shorter than the viewport starts at the top.
    chat::ScrollState shorter;
    shorter.from_bottom = 30;
    chat::scroll_step(shorter, 300, 400, std::nullopt);
    EXPECT_EQ(shorter.from_bottom, 0);
    // With H = 300 and V = 400 nothing can scroll, so the offset is reset from 30 to 0 and content
    // starts at the top.
    EXPECT_EQ(chat::content_top(shorter, 300, 400), 0);
}

TEST(Members, InCallFirstThenStatusThenName) {
    std::vector<Person> people = {
        person("u_z", "Zed", PersonStatus::Online),  person("u_a", "Amy", PersonStatus::Offline),
        person("u_b", "Bob", PersonStatus::Dnd),     person("u_c", "Cat", PersonStatus::Online),
        person("u_v", "Vic", PersonStatus::Offline),
    };
    orvu::chat::VoiceRosters rosters;
    rosters["c_v"] = {orvu::chat::VoiceParticipant{"u_v", std::nullopt, true, false, false, false, false}};
    std::vector<orvu::chat::Channel> channels = {
        orvu::chat::Channel{"c_v", "ws", "", "Huddle", "", 0, 0, true, false}};
    auto members = chat::ordered_members(people, rosters, channels);
    std::vector<std::string> order;
    for (const auto& m : members) order.push_back(m.person.name);
    // Vic is offline but in a voice channel, so he comes first. The online members Cat and Zed
    // follow, sorted by name, then Bob (do not disturb), then Amy (offline). The roster is keyed
    // by channel id, but voice_channel carries the channel's name.
    EXPECT_EQ(order, (std::vector<std::string>{"Vic", "Cat", "Zed", "Bob", "Amy"}));
    EXPECT_EQ(members[0].voice_channel, "Huddle");
}

TEST(Nouns, PeopleAndCollaborators) {
    std::vector<Person> humans = {person("u_1", "A")};
    std::vector<Person> with_agent = {person("u_1", "A"), person("u_2", "B"),
                                      person("u_3", "Bot", PersonStatus::Online, true)};
    // The count is passed separately from the list, so 0 with only humans gives the plural
    // "people". Any agent in the list switches the noun to collaborator(s).
    EXPECT_EQ(chat::people_noun(humans, 1), "person");
    EXPECT_EQ(chat::people_noun(humans, 0), "people");
    EXPECT_EQ(chat::people_noun(with_agent, 3), "collaborators");
    EXPECT_EQ(chat::people_noun(with_agent, 1), "collaborator");
}

TEST(InboxBadge, CapsAt99) {
    // Zero shows no badge at all, and anything above 99 shows "99+".
    EXPECT_EQ(chat::inbox_badge_text(0), "");
    EXPECT_EQ(chat::inbox_badge_text(99), "99");
    EXPECT_EQ(chat::inbox_badge_text(100), "99+");
}

}  // namespace
