#include "apps/chat/doc/record_readers.hpp"

#include <algorithm>
#include <tuple>

namespace orvu::chat {

namespace {

template <class Record, class Reader>
std::vector<Record> read_collection(const Document& doc, std::string_view root, Reader read) {
    std::vector<Record> records;
    auto collection = map_at(doc, ObjId::root(), root);
    if (!collection) return records;
    doc.for_each_entry_ref(*collection, [&](std::string_view key, const automerge::ValueRef& value) {
        if (value.object_type != automerge::ObjType::Map) return;
        records.push_back(read(doc, value.object, key));
    });
    return records;
}

// Key order is the enumeration order, so a stable sort by order keeps it among equals.
template <class Record>
void sort_by_order(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.order < b.order; });
}

std::uint64_t non_negative(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool is_char_boundary(std::string_view text, std::uint64_t offset) {
    if (offset == text.size()) return true;
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::optional<AgentWorkState> legacy_state(const Document& doc, ObjId state) {
    auto kind = read_string(doc, state, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "taken") return AgentWorkState{AgentWorkState::Taken{}};
    if (*kind == "waiting")
        return AgentWorkState{AgentWorkState::Waiting{string_or_empty(doc, state, "app")}};
    if (*kind == "doing")
        return AgentWorkState{
            AgentWorkState::Doing{string_or_empty(doc, state, "did"), string_or_empty(doc, state, "about")}};
    if (*kind == "done") return AgentWorkState{AgentWorkState::Done{string_or_empty(doc, state, "did")}};
    if (*kind == "refused") return AgentWorkState{AgentWorkState::Refused{}};
    return std::nullopt;
}

std::optional<AgentReasoning> read_reasoning(const Document& doc, ObjId work) {
    auto value = doc.get(work, "reasoning");
    if (!value) return std::nullopt;
    if (value->object_type == automerge::ObjType::Map) {
        ObjId map = value->object;
        if (!bool_or_false(doc, map, "present")) return std::nullopt;
        auto route = read_string(doc, map, "route");
        if (!route) return std::nullopt;
        AgentReasoning reasoning{AgentRoute::Model, string_or_empty(doc, map, "why")};
        if (*route == "model") return reasoning;
        if (*route == "floor") {
            reasoning.route = AgentRoute::Floor;
            return reasoning;
        }
        return std::nullopt;
    }
    if (value->is_object()) return std::nullopt;
    const auto* text = std::get_if<std::string>(&value->scalar);
    if (!text) return std::nullopt;
    return decode_stored_reasoning(*text);
}

std::optional<AgentStepOutcome> read_outcome(const Document& doc, ObjId step) {
    auto text = read_string(doc, step, "outcome");
    if (!text) return std::nullopt;
    if (auto decoded = decode_stored<AgentStepOutcome>(*text)) return decoded;
    if (*text == "asked") return AgentStepOutcome{AgentStepOutcome::Asked{}};
    if (*text == "applied") return AgentStepOutcome{AgentStepOutcome::Applied{}};
    if (*text == "no_change") return AgentStepOutcome{AgentStepOutcome::NoChange{}};
    if (*text == "refused")
        return AgentStepOutcome{AgentStepOutcome::Refused{string_or_empty(doc, step, "why")}};
    return std::nullopt;
}

}  // namespace

// --- Collections ---

Workspace read_workspace(const Document& doc, ObjId map, std::string_view id) {
    auto color = int_or_zero(doc, map, "color_idx");
    return Workspace{std::string(id), string_or_empty(doc, map, "name"), string_or_empty(doc, map, "glyph"),
                     non_negative(color), clamp_to_u32(int_or_zero(doc, map, "order"))};
}

Category read_category(const Document& doc, ObjId map, std::string_view id) {
    return Category{std::string(id), string_or_empty(doc, map, "workspace"),
                    string_or_empty(doc, map, "name"), clamp_to_u32(int_or_zero(doc, map, "order")),
                    bool_or_false(doc, map, "collapsed")};
}

Channel read_channel(const Document& doc, ObjId map, std::string_view id) {
    return Channel{std::string(id),
                   string_or_empty(doc, map, "workspace"),
                   string_or_empty(doc, map, "category"),
                   string_or_empty(doc, map, "name"),
                   string_or_empty(doc, map, "topic"),
                   clamp_to_u32(int_or_zero(doc, map, "order")),
                   0,
                   read_string(doc, map, "kind") == "voice",
                   bool_or_false(doc, map, "archived")};
}

Person read_person(const Document& doc, ObjId map, std::string_view id) {
    return Person{std::string(id),
                  string_or_empty(doc, map, "name"),
                  string_or_empty(doc, map, "initials"),
                  non_negative(int_or_zero(doc, map, "color_idx")),
                  parse_person_status(string_or_empty(doc, map, "status")),
                  bool_or_false(doc, map, "agent")};
}

VoiceParticipant read_participant(const Document& doc, ObjId map, std::string_view user) {
    std::optional<std::string> ticket = read_string(doc, map, "ticket");
    if (ticket && ticket->empty()) ticket.reset();
    return VoiceParticipant{std::string(user),
                            std::move(ticket),
                            bool_or_false(doc, map, "talking"),
                            bool_or_false(doc, map, "muted"),
                            bool_or_false(doc, map, "deafened"),
                            bool_or_false(doc, map, "audio_only"),
                            bool_or_false(doc, map, "sharing")};
}

std::vector<Workspace> read_workspaces(const Document& doc) {
    auto records = read_collection<Workspace>(doc, root_key::workspaces, read_workspace);
    sort_by_order(records);
    return records;
}

std::vector<Category> read_categories(const Document& doc) {
    auto records = read_collection<Category>(doc, root_key::categories, read_category);
    sort_by_order(records);
    return records;
}

std::vector<Channel> read_channels(const Document& doc) {
    auto records = read_collection<Channel>(doc, root_key::channels, read_channel);
    sort_by_order(records);
    return records;
}

std::vector<Person> read_people(const Document& doc) {
    return read_collection<Person>(doc, root_key::users, read_person);
}

std::vector<VoiceParticipant> read_voice_participants(const Document& doc, std::string_view channel) {
    std::vector<VoiceParticipant> roster;
    auto voice = map_at(doc, ObjId::root(), root_key::voice);
    if (!voice) return roster;
    auto entries = map_at(doc, *voice, channel);
    if (!entries) return roster;
    doc.for_each_entry_ref(*entries, [&](std::string_view user, const automerge::ValueRef& value) {
        if (value.object_type == automerge::ObjType::Map)
            roster.push_back(read_participant(doc, value.object, user));
    });
    order_roster(roster);
    return roster;
}

bool is_seeded(const Document& doc) {
    return bool_or_false(doc, ObjId::root(), root_key::seeded);
}

// --- Messages ---

std::vector<Message> read_messages(const Document& doc, std::string_view channel) {
    std::vector<Message> messages;
    append_messages(doc, channel, messages);
    return messages;
}

void append_messages(const Document& doc, std::string_view channel, std::vector<Message>& out) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return;
    auto list = list_at(doc, *all, channel);
    if (!list) return;
    // Growth stays geometric when channel after channel is appended.
    std::size_t needed = out.size() + doc.length(*list);
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
    doc.for_each_element_ref(*list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type == automerge::ObjType::Map)
            out.push_back(read_message(doc, value.object, channel));
    });
}

std::optional<std::string> read_parent(const Document& doc, ObjId message) {
    auto parent = read_string(doc, message, "parent");
    if (parent && parent->empty()) parent.reset();
    return parent;
}

// One pass over the message map: a message has a dozen keys, and the snapshot reads every
// message of every channel on each sync.
Message read_message(const Document& doc, ObjId map, std::string_view channel) {
    Message message{};
    message.channel = std::string(channel);
    std::optional<ObjId> text, history, reactions, mentions, attachment, work_map;
    // Views into the document; nothing below edits it while they are held.
    std::optional<std::string_view> work_text;
    std::string_view reference;
    auto object_in = [](const automerge::ValueRef& value, automerge::ObjType type) -> std::optional<ObjId> {
        if (value.object_type != type) return std::nullopt;
        return value.object;
    };
    doc.for_each_entry_ref(map, [&](std::string_view key, const automerge::ValueRef& value) {
        if (key == "id") {
            if (auto s = value.str()) message.id = *s;
        } else if (key == "author") {
            if (auto s = value.str()) message.author = *s;
        } else if (key == "ts") {
            message.ts = int_of(value).value_or(0);
        } else if (key == "text") {
            text = object_in(value, automerge::ObjType::Text);
        } else if (key == "edited" || key == "pinned") {
            (key == "edited" ? message.edited : message.pinned) = value.bool_value().value_or(false);
        } else if (key == "parent") {
            if (auto s = value.str(); s && !s->empty()) message.parent = std::string(*s);
        } else if (key == "history") {
            history = object_in(value, automerge::ObjType::List);
        } else if (key == "reactions") {
            reactions = object_in(value, automerge::ObjType::List);
        } else if (key == "mentions") {
            mentions = object_in(value, automerge::ObjType::List);
        } else if (key == "reference") {
            if (auto s = value.str()) reference = *s;
        } else if (key == "attachment") {
            attachment = object_in(value, automerge::ObjType::Map);
        } else if (key == "work") {
            work_map = object_in(value, automerge::ObjType::Map);
            work_text = value.str();
        }
    });
    if (text) message.text = doc.text(*text);
    if (history) {
        doc.for_each_element_ref(*history, [&](size_t, const automerge::ValueRef& value) {
            if (value.object_type != automerge::ObjType::Map) return;
            message.history.push_back(
                EditRecord{int_or_zero(doc, value.object, "ts"), string_or_empty(doc, value.object, "text")});
        });
    }
    if (reactions) message.reactions = read_reaction_list(doc, *reactions);
    if (mentions) message.mentions = read_mention_list(doc, *mentions, message.text);
    if (!reference.empty()) message.reference = decode_stored<ResourceRef>(reference);
    if (attachment) message.attachment = read_attachment_map(doc, *attachment);
    if (work_map) {
        message.work = read_work_map(doc, *work_map);
    } else if (work_text) {
        message.work = decode_stored<AgentWork>(*work_text);
    }
    return message;
}

std::vector<ReactionGroup> read_reactions(const Document& doc, ObjId message) {
    auto list = list_at(doc, message, "reactions");
    if (!list) return {};
    return read_reaction_list(doc, *list);
}

std::vector<ReactionGroup> read_reaction_list(const Document& doc, ObjId list) {
    std::vector<ReactionGroup> groups;
    doc.for_each_element_ref(list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type != automerge::ObjType::Map) return;
        // Views into the document: a string is made only for what the groups keep.
        auto view_of = [&](std::string_view key) {
            auto stored = doc.get_ref(value.object, key);
            return stored ? stored->str().value_or(std::string_view()) : std::string_view();
        };
        std::string_view emoji = view_of("emoji");
        if (emoji.empty()) return;
        std::string_view user = view_of("user");
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const ReactionGroup& g) { return g.emoji == emoji; });
        if (group == groups.end()) {
            groups.push_back(ReactionGroup{std::string(emoji), {}});
            group = groups.end() - 1;
        }
        if (std::find(group->users.begin(), group->users.end(), user) == group->users.end())
            group->users.emplace_back(user);
    });
    order_reaction_groups(groups);
    return groups;
}

std::vector<Mention> read_mentions(const Document& doc, ObjId message, std::string_view text) {
    auto list = list_at(doc, message, "mentions");
    if (!list) return {};
    return read_mention_list(doc, *list, text);
}

std::vector<Mention> read_mention_list(const Document& doc, ObjId list, std::string_view text) {
    std::vector<Mention> mentions;
    doc.for_each_element_ref(list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type != automerge::ObjType::Map) return;
        ObjId map = value.object;
        std::string user = string_or_empty(doc, map, "user");
        if (user.empty()) return;
        std::uint64_t start = non_negative(int_or_zero(doc, map, "start"));
        std::uint64_t len = non_negative(int_or_zero(doc, map, "len"));
        // Offsets come from peers: the span must lie inside the text on character boundaries.
        std::uint64_t end = 0;
        if (__builtin_add_overflow(start, len, &end) || end > text.size()) return;
        if (!is_char_boundary(text, start) || !is_char_boundary(text, end)) return;
        mentions.push_back(Mention{std::move(user), start, len, bool_or_false(doc, map, "agent")});
    });
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const Mention& a, const Mention& b) { return a.start < b.start; });
    std::vector<Mention> kept;
    kept.reserve(mentions.size());
    for (auto& mention : mentions) {
        if (!kept.empty() && mention.start < kept.back().start + kept.back().len) continue;
        kept.push_back(std::move(mention));
    }
    return kept;
}

std::optional<Attachment> read_attachment(const Document& doc, ObjId message) {
    auto map = map_at(doc, message, "attachment");
    if (!map) return std::nullopt;
    return read_attachment_map(doc, *map);
}

std::optional<Attachment> read_attachment_map(const Document& doc, ObjId attachment) {
    const std::optional<ObjId> map = attachment;
    std::string blob = string_or_empty(doc, *map, "blob");
    if (blob.empty()) blob = string_or_empty(doc, *map, "path");
    std::string name = string_or_empty(doc, *map, "name");
    auto side = [&](std::string_view key) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(int_or_zero(doc, *map, key)));
    };
    auto size = static_cast<std::uint64_t>(int_or_zero(doc, *map, "size"));
    auto kind = read_string(doc, *map, "kind");
    if (kind == "image")
        return Attachment{Attachment::Image{std::move(name), std::move(blob), side("w"), side("h")}};
    if (kind == "video")
        return Attachment{Attachment::Video{std::move(name), std::move(blob), side("w"), side("h"), size}};
    if (kind == "file") return Attachment{Attachment::File{std::move(name), std::move(blob), size}};
    return std::nullopt;
}

// --- Agent work ---

std::optional<AgentReasoning> decode_stored_reasoning(std::string_view text) {
    if (text.size() > max_stored_json_bytes) return std::nullopt;
    auto parsed = json::parse(text);
    if (parsed.is_error() || parsed.value().is_null()) return std::nullopt;
    AgentReasoning reasoning{};
    if (read_json(parsed.value(), reasoning).is_error()) return std::nullopt;
    return reasoning;
}

bool is_legacy_step_key(std::string_view key) {
    return key.size() == 8 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string step_id_for_key(std::string_view key) {
    if (is_legacy_step_key(key)) return "legacy_step_" + std::string(key);
    return std::string(key);
}

std::optional<AgentWork> read_work(const Document& doc, ObjId message) {
    auto value = doc.get(message, "work");
    if (!value) return std::nullopt;
    if (value->object_type == automerge::ObjType::Map) return read_work_map(doc, value->object);
    if (value->is_object()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value->scalar)) return decode_stored<AgentWork>(*text);
    return std::nullopt;
}

std::optional<AgentWork> read_work_map(const Document& doc, ObjId work) {
    AgentWork result{};
    std::optional<StoredAgentTransition> transition;
    if (auto text = read_string(doc, work, "transition"))
        transition = decode_stored<StoredAgentTransition>(*text);
    if (transition) {
        result.state = std::move(transition->state);
        result.since = transition->since;
    } else {
        auto state_map = map_at(doc, work, "state");
        if (!state_map) return std::nullopt;
        auto state = legacy_state(doc, *state_map);
        if (!state) return std::nullopt;
        result.state = std::move(*state);
        result.since = int_or_zero(doc, work, "since");
    }
    result.reasoning = read_reasoning(doc, work);
    if (auto trace = map_at(doc, work, "trace")) {
        doc.for_each_entry_ref(*trace, [&](std::string_view key, const automerge::ValueRef& value) {
            if (value.object_type != automerge::ObjType::Map) return;
            ObjId step = value.object;
            if (read_bool(doc, step, "present") != true) return;
            auto outcome = read_outcome(doc, step);
            if (!outcome) return;
            result.trace.push_back(AgentStep{step_id_for_key(key),
                                             non_negative(int_or_zero(doc, step, "sequence")),
                                             string_or_empty(doc, step, "resource"),
                                             string_or_empty(doc, step, "label"), std::move(*outcome)});
        });
        std::stable_sort(result.trace.begin(), result.trace.end(),
                         [](const AgentStep& a, const AgentStep& b) {
                             return std::tie(a.sequence, a.id) < std::tie(b.sequence, b.id);
                         });
    }
    return result;
}

}  // namespace orvu::chat
