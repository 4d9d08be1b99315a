/*
 * Pure view rules: grouping top-level messages by author, display names, day labels, wall-clock
 * conversion, composer height, scrolling, member ordering and badge text. The only state is
 * ScrollState, owned by the caller. Each paint should call scroll_step, which follows growth,
 * performs a pending reveal, clamps and settles stickiness, before content_top reads the offset it
 * leaves.
 */
#include "apps/chat/app/view_rules.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "apps/chat/doc/time_helpers.hpp"

namespace chat {

std::vector<std::vector<size_t>> author_groups(std::span<const Message> messages) {
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        // Replies are skipped entirely, so they neither join a group nor break one: a group
        // continues across them.
        if (m.parent) continue;
        if (!groups.empty()) {
            const Message& last = messages[groups.back().back()];
            // The gap may be negative when messages are out of order, and both directions count.
            // Example: last at 1000 and this at 1290 gives 290, which joins; this at 1301 starts a
            // new group.
            int64_t gap = orvu::chat::saturating_sub(m.ts, last.ts);
            bool near = gap >= -group_gap_seconds && gap <= group_gap_seconds;
            if (last.author == m.author && near) {
                groups.back().push_back(i);
                continue;
            }
        }
        groups.push_back({i});
    }
    return groups;
}

bool is_local_author(std::string_view author, std::string_view local_id,
                     std::span<const std::string> aliases) {
    if (author == local_id) return true;
    return std::find(aliases.begin(), aliases.end(), author) != aliases.end();
}

namespace {

bool is_blank(std::string_view text) {
    // Empty or all-whitespace names count as blank, so the lookup falls through to the id-based
    // fallback.
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    while (i < text.size() && count > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return text.substr(0, i);
}

}  // namespace

std::string display_name(std::string_view author, std::span<const Person> people, std::string_view local_id,
                         std::span<const std::string> aliases) {
    if (is_local_author(author, local_id, aliases)) return "You";
    for (const Person& p : people)
        if (p.id == author && !is_blank(p.name)) return p.name;
    // Example: "x:abcdef" gives the tail "abcdef", shown as "Someone (abcd)".
    size_t cut = author.find_last_of("@:");
    std::string_view tail = cut == std::string_view::npos ? author : author.substr(cut + 1);
    std::string_view shown = first_chars(tail, 4);
    // An id ending in "@" or ":" leaves an empty tail, so the whole id is shown.
    if (shown.empty()) shown = author;
    return "Someone (" + std::string(shown) + ")";
}

std::string day_label(std::optional<int64_t> first_ts, int64_t now) {
    if (!first_ts) return "Today";
    int64_t d = orvu::chat::days_before(now, *first_ts);
    // A first message dated after `now` also reads "Today".
    if (d <= 0) return "Today";
    if (d == 1) return "Yesterday";
    return std::to_string(d) + " days ago";
}

int64_t clock_now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? reference_time : seconds;
}

int64_t wall_clock_seconds(int64_t ts, bool local) {
    if (!local) return ts;
    // Range check before narrowing, so a value time_t cannot hold is returned unshifted.
    if (ts < std::numeric_limits<time_t>::min() || ts > std::numeric_limits<time_t>::max()) return ts;
    time_t t = static_cast<time_t>(ts);
    struct tm parts {};
    if (localtime_r(&t, &parts) == nullptr) return ts;
    // tm_gmtoff is the zone's offset east of UTC in seconds at that moment.
    return orvu::chat::saturating_add(ts, parts.tm_gmtoff);
}

double composer_height(double text_height) {
    // Example: text_height 19 gives 76, 50 gives 107, and 300 caps at 200.
    double h = 76 + std::max(text_height - 19, 0.0);
    return std::clamp(h, 76.0, 200.0);
}

void scroll_step(ScrollState& st, double H, double V, std::optional<std::pair<double, double>> reveal_row) {
    // While scrolled up, content growth is added to the offset so the same rows stay in view: last
    // 1000, H 1200 and from_bottom 50 give 250. The first paint (last height 0) is skipped.
    if (!st.stick_to_bottom && !st.reveal_pending && st.last_content_height > 0)
        st.from_bottom += H - st.last_content_height;
    if (st.reveal_pending) {
        if (reveal_row) {
            // Offset o puts the content's top at V − H + o; the row's middle lands on V / 2.
            double middle = reveal_row->first + reveal_row->second / 2;
            // Example: H 2000, V 600, row top 500, height 40, so middle 520 and from_bottom 1180;
            // content top is -220, so the middle sits at 300.
            st.from_bottom = H - middle - V / 2;
        }
        // The reveal is cleared even when the row was not found, so it never retries.
        st.reveal_pending = false;
    }
    double max_offset = std::max(H - V, 0.0);
    // NaN or infinity is reset first, because clamping NaN leaves NaN.
    if (!std::isfinite(st.from_bottom)) st.from_bottom = 0;
    st.from_bottom = std::clamp(st.from_bottom, 0.0, max_offset);
    // Only sets stickiness; clearing it is left to the caller.
    if (st.from_bottom <= 0.5) st.stick_to_bottom = true;
    st.last_content_height = H;
}

double content_top(const ScrollState& st, double H, double V) {
    if (H <= V) return 0;
    return V - H + st.from_bottom;
}

std::vector<Member> ordered_members(std::span<const Person> people, const orvu::chat::VoiceRosters& rosters,
                                    std::span<const Channel> channels) {
    std::vector<Member> members;
    members.reserve(people.size());
    for (const Person& p : people) {
        Member m{p, std::nullopt};
        // The first roster listing the person wins, in the rosters' iteration order.
        for (const auto& [channel_id, roster] : rosters) {
            bool present = std::any_of(roster.begin(), roster.end(),
                                       [&](const orvu::chat::VoiceParticipant& v) { return v.user == p.id; });
            if (!present) continue;
            std::string name = channel_id;
            // Without a matching channel the id is shown; with several matches the last wins.
            for (const Channel& c : channels)
                if (c.id == channel_id) name = c.name;
            m.voice_channel = name;
            break;
        }
        members.push_back(std::move(m));
    }
    auto rank = [](const Member& m) { return m.voice_channel ? 0 : 1 + static_cast<int>(m.person.status); };
    // Stable sort, so equal rank and name keep the input order.
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        int ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        return a.person.name < b.person.name;
    });
    return members;
}

std::string people_noun(std::span<const Person> people, uint64_t count) {
    // The noun depends on whether any listed person is an agent, not on `count`.
    bool agents = std::any_of(people.begin(), people.end(), [](const Person& p) { return p.is_agent; });
    if (agents) return count == 1 ? "collaborator" : "collaborators";
    return count == 1 ? "person" : "people";
}

std::string inbox_badge_text(uint64_t total) {
    if (total == 0) return {};
    if (total > 99) return "99+";
    return std::to_string(total);
}

std::string_view status_label(orvu::chat::PersonStatus status) {
    switch (status) {
        case orvu::chat::PersonStatus::Online:
            return "Online";
        case orvu::chat::PersonStatus::Idle:
            return "Idle";
        case orvu::chat::PersonStatus::Dnd:
            return "Do not disturb";
        case orvu::chat::PersonStatus::Offline:
            return "Offline";
    }
    // Reached only for a value outside the four listed statuses.
    return "Online";
}

}  // namespace chat
