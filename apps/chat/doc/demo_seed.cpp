/*
 * Fills a document that is not yet seeded with a demo: people, three workspaces with their
 * categories and channels, a call already running in one voice channel, and a conversation in
 * c_crit with reactions, attachments, an edit and a thread, plus one welcome message in c_general.
 * The seed rows are constant tables, and seed_demo walks them as people, workspaces, categories,
 * then channels, so each row's workspace and category ids are already written when it is. The call
 * goes in through the chat actions and the messages through insert_message. Top-level messages
 * carry fixed ids; thread replies and the welcome get random ids each time.
 */
#include <initializer_list>
#include <utility>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "base/random_uuid.hpp"

namespace orvu::chat {

namespace {

// One person row. Its id is what messages, reactions and call rows refer to; color_idx and status
// go to put_person unchanged.
struct SeedPerson {
    const char* id;
    const char* name;
    const char* initials;
    std::uint64_t color_idx;
    PersonStatus status;
};

// Six people. u_me, named "You", authors m_me1 and m_me2 and reacts to most seeded messages.
constexpr SeedPerson people[] = {
    {"u_me", "You", "OD", 0, PersonStatus::Online},
    {"u_tova", "Tova Grant", "TG", 1, PersonStatus::Online},
    {"u_rune", "Rune Okafor", "RO", 2, PersonStatus::Idle},
    {"u_lena", "Lena Brooks", "LB", 3, PersonStatus::Online},
    {"u_hugo", "Hugo Marsh", "HM", 5, PersonStatus::Dnd},
    {"u_nell", "Nell Farrow", "NF", 6, PersonStatus::Offline},
};

struct SeedWorkspace {
    const char* id;
    const char* name;
    const char* glyph;
    std::uint64_t color_idx;
    std::uint32_t order;
};

// order is each workspace's position, 0 to 2 in table order.
constexpr SeedWorkspace workspaces[] = {
    {"ws_acme", "Acme Design", "AD", 0, 0},
    {"ws_orvu", "Orvu Core", "OC", 1, 1},
    {"ws_jam", "Weekend Jam", "WJ", 3, 2},
};

struct SeedCategory {
    const char* id;
    const char* workspace;
    const char* name;
    std::uint32_t order;
};

// Category orders restart at 0 within each workspace.
constexpr SeedCategory categories[] = {
    {"cat_acme_main", "ws_acme", "Channels", 0},   {"cat_acme_voice", "ws_acme", "Voice", 1},
    {"cat_orvu_eng", "ws_orvu", "Engineering", 0}, {"cat_orvu_voice", "ws_orvu", "Voice", 1},
    {"cat_jam_main", "ws_jam", "Hangout", 0},
};

struct SeedChannel {
    const char* id;
    const char* workspace;
    const char* category;
    const char* name;
    const char* topic;
    ChannelKind kind;
    std::uint32_t order;
};

// Channel orders restart at 0 within each category, and voice channels have an empty topic. Every
// workspace and category id used here appears in the tables above.
constexpr SeedChannel channels[] = {
    {"c_general", "ws_acme", "cat_acme_main", "general", "Company-wide announcements", ChannelKind::Text, 0},
    {"c_crit", "ws_acme", "cat_acme_main", "design-crit", "Share work, get sharp feedback", ChannelKind::Text,
     1},
    {"c_frontend", "ws_acme", "cat_acme_main", "frontend", "ui toolkit + app shells", ChannelKind::Text, 2},
    {"c_random", "ws_acme", "cat_acme_main", "random", "Off-topic & watercooler", ChannelKind::Text, 3},
    {"c_standup", "ws_acme", "cat_acme_voice", "Daily Standup", "", ChannelKind::Voice, 0},
    {"c_huddle", "ws_acme", "cat_acme_voice", "Design Huddle", "", ChannelKind::Voice, 1},
    {"c_kernel", "ws_orvu", "cat_orvu_eng", "kernel", "bootc + immutable base", ChannelKind::Text, 0},
    {"c_compositor", "ws_orvu", "cat_orvu_eng", "compositor", "2D clusters & sandboxing", ChannelKind::Text,
     1},
    {"c_fssync", "ws_orvu", "cat_orvu_eng", "fs-sync", "projection & hydration, p2p", ChannelKind::Text, 2},
    {"c_releases", "ws_orvu", "cat_orvu_eng", "releases", "ship logs", ChannelKind::Text, 3},
    {"c_warroom", "ws_orvu", "cat_orvu_voice", "War Room", "", ChannelKind::Voice, 0},
    {"c_ideas", "ws_jam", "cat_jam_main", "ideas", "weekend hacks", ChannelKind::Text, 0},
    {"c_music", "ws_jam", "cat_jam_main", "music", "now playing", ChannelKind::Text, 1},
};

// One participant's flags in the running call. Each row becomes a JoinCall followed by a
// SetCallState.
struct SeedCall {
    const char* user;
    bool talking;
    bool muted;
    bool deafened;
    bool audio_only;
};

// Three participants in c_huddle: one talking, one muted, one audio-only.
constexpr SeedCall huddle[] = {
    {"u_tova", true, false, false, false},
    {"u_rune", false, true, false, false},
    {"u_lena", false, false, false, true},
};

// Builds a top-level message with no attachment, parent or edit history; callers set those fields
// on the result.
Message message(std::string id, std::string author, std::int64_t ts, std::string text,
                std::initializer_list<ReactionGroup> reactions = {}) {
    Message m{};
    m.id = std::move(id);
    m.author = std::move(author);
    m.ts = ts;
    m.text = std::move(text);
    m.reactions = reactions;
    return m;
}

// A fresh id on every call, so each seeding gives the replies and the welcome new ids, while the
// fixed ids such as m_concept stay the same.
std::string generated_message_id() {
    return "m_" + random_uuid_hex();
}

// The top-level conversation of c_crit, in list order with rising ts values. Its fixed ids let
// crit_replies name m_concept as their parent.
std::vector<Message> crit_messages() {
    std::vector<Message> out;
    out.push_back(
        message("m_open", "u_tova", 1782471840,
                "Morning! Pushed the new call overlay mock \u2014 pulling tiles into a 2x2 grid reads way "
                "calmer than the old filmstrip.",
                {{"\U0001F389", {"u_me", "u_rune"}}}));
    // The trailing underscore is there because concept is a C++20 keyword.
    Message concept_ =
        message("m_concept", "u_tova", 1782471900,
                "Here's the frame \u2014 the host tile keeps the live camera, everyone else collapses "
                "to chips when they're audio-only.",
                {{"\u2764\uFE0F", {"u_me", "u_lena", "u_rune"}}, {"\U0001F525", {"u_hugo"}}});
    concept_.attachment =
        Attachment{Attachment::Image{"call-overlay-v3.png", "orvu-demo://call-grid", 640, 360}};
    out.push_back(std::move(concept_));
    out.push_back(
        message("m_me1", "u_me", 1782472140,
                "Love it. One ask: can the 'follow the host' affordance live on the host tile itself "
                "instead of the controls bar?"));
    out.push_back(
        message("m_rune", "u_rune", 1782472560,
                "+1 \u2014 and we should read every colour from the OS theme so it matches whatever the "
                "cluster is themed to.",
                {{"\U0001F44D", {"u_me", "u_tova"}}}));
    Message hugo =
        message("m_hugo", "u_hugo", 1782473400, "Dropping the transport notes here so they don't get lost.");
    hugo.attachment = Attachment{Attachment::File{"media-on-quic.md", "demo:media-on-quic", 18944}};
    out.push_back(std::move(hugo));
    Message clip = message("m_clip", "u_lena", 1782473760,
                           "Screen recording of the tile-promotion motion \u2014 this is the feel I'm after:",
                           {{"\U0001F525", {"u_me", "u_tova"}}});
    clip.attachment =
        Attachment{Attachment::Video{"tile-promotion.webm", "demo:tile-promotion", 1280, 720, 6815744}};
    out.push_back(std::move(clip));
    Message lena =
        message("m_lena", "u_lena", 1782475140,
                "Wired the screen-share stage \u2014 whoever presents gets a big featured tile and everyone "
                "else drops to the filmstrip beneath it. Reads really cleanly.",
                {{"\U0001F680", {"u_me", "u_tova", "u_rune", "u_hugo"}}, {"\U0001F440", {"u_nell"}}});
    // edited and history are set together: the history entry keeps the earlier text with its own
    // ts.
    lena.edited = true;
    lena.history.push_back(
        EditRecord{1782475020,
                   "Wired up screen-share \u2014 the presenter gets a featured tile, everyone else "
                   "goes to a filmstrip."});
    out.push_back(std::move(lena));
    out.push_back(message("m_me2", "u_me", 1782475320,
                          "That's the one. Starting a huddle to walk through the grid \u2014 jump in."));
    return out;
}

// Three replies under m_concept. Their ts values, 1782472020 to 1782472200, fall after m_concept's
// 1782471900, on both sides of m_me1's 1782472140, and before m_rune's 1782472560. By time they
// interleave with the top-level messages, even though all of them are inserted later.
std::vector<Message> crit_replies() {
    std::vector<Message> out;
    out.push_back(message(generated_message_id(), "u_rune", 1782472020,
                          "Should the chips show a mic-level ring when someone's talking?"));
    out.push_back(message(generated_message_id(), "u_tova", 1782472080,
                          "Yeah \u2014 a thin accent ring that pulses. I'll spec the motion token.",
                          {{"\U0001F44D", {"u_me"}}}));
    out.push_back(message(generated_message_id(), "u_me", 1782472200,
                          "Perfect, that keeps the audio-only state legible."));
    // The parent is set afterwards because message() leaves it empty.
    for (Message& reply : out) reply.parent = "m_concept";
    return out;
}

}  // namespace

// Returns at once on a document already marked seeded, so a second call adds no duplicates. Any
// failing step returns its error and the steps after it are not run.
Result<void> seed_demo(Document& doc) {
    if (is_seeded(doc)) return {};
    put_bool(doc, ObjId::root(), root_key::seeded, true);
    // Creates the root containers before any record is written into them.
    TRY(ensure_root_containers(doc));
    for (const SeedPerson& p : people) TRY(put_person(doc, p.id, p.name, p.initials, p.color_idx, p.status));
    for (const SeedWorkspace& w : workspaces)
        TRY(put_workspace(doc, w.id, w.name, w.glyph, w.color_idx, w.order));
    for (const SeedCategory& c : categories) TRY(put_category(doc, c.id, c.workspace, c.name, c.order));
    for (const SeedChannel& c : channels)
        TRY(put_channel(doc, c.id, c.workspace, c.category, c.name, c.topic, c.kind, c.order));
    // Each participant joins before their flags are set, one row at a time.
    for (const SeedCall& row : huddle) {
        TRY(apply_chat_action(doc, ChatAction{ChatAction::JoinCall{"c_huddle", row.user}}));
        TRY(apply_chat_action(
            doc, ChatAction{ChatAction::SetCallState{"c_huddle", row.user, row.talking, row.muted,
                                                     row.deafened, row.audio_only}}));
    }
    // Top-level messages go in first and the replies after them, so m_concept is already in the
    // list when a message naming it as parent arrives.
    for (const Message& m : crit_messages()) TRY(insert_message(doc, "c_crit", m));
    for (const Message& m : crit_replies()) TRY(insert_message(doc, "c_crit", m));
    // The welcome has the lowest ts of all seeded messages, 1782464400.
    Message welcome =
        message(generated_message_id(), "u_nell", 1782464400,
                "Welcome to Acme Design on Orvu \U0001F44B Channels relate to the workspace you're "
                "standing in \u2014 switch workspaces from the rail on the left.",
                {{"\U0001F44B", {"u_me", "u_tova", "u_rune"}}});
    TRY(insert_message(doc, "c_general", welcome));
    return {};
}

}  // namespace orvu::chat
