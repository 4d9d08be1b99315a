// Writes a chat workspace of the size a real team reaches, in the application's own layout,
// for the whole-process load and memory benchmarks:
//
//   workspace_generate OUT CHANNELS MESSAGES_PER_CHANNEL
//
// One change sets the workspace up (a workspace, a category, 20 people and the channels);
// then every message is sent through the application's own action path and committed as
// a change of its own, as a client sending them one by one would. Every fifth message
// also carries reactions, in the same change. The messages of the channels interleave
// (message 0 of every channel, then message 1, ...), as a team's history does.
// The output is the document's save(), the workspace file the application opens.
// Deterministic: the same arguments write the same file (the actor is fixed).

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_writers.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace oc = orvu::chat;
using automerge::Document;

namespace {

constexpr int people = 20;
constexpr std::array<std::string_view, 6> emojis = {"👍", "🎉", "❤️", "🚀", "👀", "✅"};
constexpr std::array<std::string_view, 8> phrases = {
    "the release plan", "tomorrow's standup", "the flaky build",  "a review of the sync layer",
    "the design notes", "customer feedback",  "the on-call rota", "the new onboarding doc",
};

std::string person(int p) {
    return "u_" + std::to_string(p);
}

// A message text of 50-110 characters; mostly ASCII, now and then a non-ASCII character.
std::string message_text(int channel, int m) {
    unsigned h = static_cast<unsigned>(channel) * 2654435761u ^ static_cast<unsigned>(m) * 40503u;
    std::string text = "Message " + std::to_string(m) + " about " + std::string(phrases[h % phrases.size()]);
    if (h % 3 == 0) text += ", with enough words to wrap onto a second line";
    if (h % 7 == 0) text += " — see café notes";
    text += ".";
    return text;
}

bool fail(const char* what) {
    std::fprintf(stderr, "workspace_generate: %s\n", what);
    return false;
}

bool generate(Document& doc, int channels, int per_channel) {
    using automerge::ObjId;
    if (oc::ensure_root_containers(doc).is_error()) return fail("root containers");
    oc::put_bool(doc, ObjId::root(), oc::root_key::seeded, true);
    if (oc::put_workspace(doc, "ws_big", "Big Team", "BT", 2, 0).is_error()) return fail("workspace");
    if (oc::put_category(doc, "cat_big", "ws_big", "Channels", 0).is_error()) return fail("category");
    for (int p = 0; p < people; ++p)
        if (oc::put_person(doc, person(p), "Person " + std::to_string(p), "P" + std::to_string(p % 10), p % 8,
                           oc::PersonStatus::Online)
                .is_error())
            return fail("person");
    for (int c = 0; c < channels; ++c)
        if (oc::put_channel(doc, "c_" + std::to_string(c), "ws_big", "cat_big",
                            "channel-" + std::to_string(c), "Topic of the channel", oc::ChannelKind::Text,
                            static_cast<uint32_t>(c))
                .is_error())
            return fail("channel");
    doc.commit(automerge::CommitOptions{{}, 1782400000});

    oc::ChannelCache cache;
    for (int m = 0; m < per_channel; ++m) {
        for (int c = 0; c < channels; ++c) {
            std::string channel = "c_" + std::to_string(c);
            std::string id = "m_" + std::to_string(c) + "_" + std::to_string(m);
            int64_t ts = 1782400000 + static_cast<int64_t>(m) * 120 + c;
            oc::ChatAction::SendMessage send{channel,
                                             id,
                                             person((m * 7 + c) % people),
                                             ts,
                                             message_text(c, m),
                                             std::nullopt,
                                             std::nullopt,
                                             {},
                                             std::nullopt};
            if (oc::apply_chat_action(doc, oc::ChatAction{send}, cache).is_error()) return fail("send");
            if (m % 5 == 4) {
                // As AddReaction writes them; found here as the message just sent, where the
                // action would look the id up from the channel's start.
                auto list =
                    oc::list_at(doc, *oc::map_at(doc, ObjId::root(), oc::root_key::messages), channel);
                auto message = list ? oc::map_at(doc, *list, doc.length(*list) - 1) : std::nullopt;
                auto reactions = message ? oc::list_at(doc, *message, "reactions") : std::nullopt;
                if (!reactions) return fail("the message just sent is not there");
                int count = 1 + (m + c) % 3;
                for (int r = 0; r < count; ++r) {
                    auto entry =
                        doc.insert_object(*reactions, doc.length(*reactions), automerge::ObjType::Map);
                    if (entry.is_error()) return fail("reaction");
                    oc::put_string(doc, entry.value(), "emoji", emojis[(m + r) % emojis.size()]);
                    oc::put_string(doc, entry.value(), "user", person((m + 3 * r + 1) % people));
                }
            }
            if (!doc.commit(automerge::CommitOptions{{}, ts})) return fail("a message wrote nothing");
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: workspace_generate OUT CHANNELS MESSAGES_PER_CHANNEL\n");
        return 2;
    }
    int channels = std::atoi(argv[2]);
    int per_channel = std::atoi(argv[3]);
    if (channels < 1 || per_channel < 0) {
        std::fprintf(stderr,
                     "workspace_generate: CHANNELS must be at least 1, MESSAGES_PER_CHANNEL at least 0\n");
        return 2;
    }
    Document doc(automerge::ActorId::from_hex("0123456789abcdef0123456789abcdef").value());
    if (!generate(doc, channels, per_channel)) return 1;
    automerge::Bytes saved = doc.save();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "workspace_generate: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%d channels x %d messages: %zu changes, %zu ops, %zu bytes\n", channels, per_channel,
                doc.change_graph().size(), doc.op_set().op_count(), saved.size());
    return 0;
}
