/*
 * Builds the tree of actionable resources from a chat document: workspaces holding their channels
 * and categories, a call under each voice channel, messages with their attachment and reactions,
 * and the people list, each resource carrying actions that encode chat actions or view and effect
 * operations. Each public entry point checks for a document, makes one Builder, which reads each
 * of the document's lists at most once, and calls build to turn a parsed address into a resource.
 * normalize_resource then marks the plain actions as document changes. Text actions capture copies
 * of the ids and generators they need, so they can run after the Builder is gone.
 */
#include "apps/chat/resources/resource_tree.hpp"

#include <algorithm>
#include <memory>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/actions/mention_detection.hpp"
#include "apps/chat/doc/message_validity.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/resources/resource_address.hpp"
#include "base/random_uuid.hpp"

namespace orvu::chat {

using orvu_actions::ActionError;
using orvu_actions::ActionSpec;
using orvu_actions::EncodedAction;
using orvu_actions::OperationType;
using orvu_actions::Resource;

namespace {

// ASCII whitespace only; other Unicode spaces are kept by trimmed.
constexpr std::string_view white = " \t\r\n\f\v";
constexpr std::size_t message_name_chars = 72;

// Returns an empty string when text is all whitespace; "  hi " becomes "hi".
std::string trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(white);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(white);
    return std::string(text.substr(first, last - first + 1));
}

// Counts UTF-8 lead bytes, those not of the form 10xxxxxx, and stops at the lead byte of character
// count + 1, so a multibyte character is never cut. For "héllo" and count 2, h and é are counted,
// é's continuation byte is kept, and the l stops it, giving "hé".
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    std::size_t seen = 0;
    while (end < text.size()) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
        ++end;
    }
    return std::string(text.substr(0, end));
}

// Refusal of a text action's input, reported as an invalid argument.
orvu_actions::Result<EncodedAction> refused(std::string message) {
    return ActionError{ActionError::Code::InvalidArgument, "chat.action", std::move(message)};
}

EncodedAction chat(ChatAction::Variant action) {
    return encode_chat_action(ChatAction{std::move(action)});
}

EncodedAction view(ChatOperation::Variant operation) {
    return encode_chat_operation(ChatOperation{std::move(operation)});
}

// ready, open and call_command build action specs whose encoded action is fixed when the tree is
// built.
ActionSpec ready(std::string id, std::string label, ChatAction::Variant action) {
    return ActionSpec::ready_action(std::move(id), std::move(label), chat(std::move(action)));
}

ActionSpec open(std::string id, std::string label, ChatOperation::Variant operation) {
    return ActionSpec::ready_operation(std::move(id), std::move(label), view(std::move(operation)),
                                       OperationType::View);
}

// A chat action relabelled with call_command_kind and typed Effect, not Plain, so
// normalize_resource leaves it unmarked as a document change.
ActionSpec call_command(std::string id, std::string label, ChatAction::Variant action) {
    EncodedAction encoded = chat(std::move(action));
    encoded.kind = call_command_kind;
    return ActionSpec::ready_operation(std::move(id), std::move(label), std::move(encoded),
                                       OperationType::Effect);
}

// The document's lists, read once per request.
class Builder {
  public:
    // Keeps references to the source and its document, so it must not outlive the source, and
    // source.doc must be non-null, which every entry point checks first.
    explicit Builder(const TreeSource& source) : m_source(source), m_doc(*source.doc) {}

    // Each reader runs on first use only; the optionals are never reset, so returned references
    // stay valid for the Builder's life.
    const std::vector<Workspace>& workspaces() {
        if (!m_workspaces) m_workspaces = read_workspaces(m_doc);
        return *m_workspaces;
    }
    const std::vector<Channel>& channels() {
        if (!m_channels) m_channels = read_channels(m_doc);
        return *m_channels;
    }
    const std::vector<Category>& categories() {
        if (!m_categories) m_categories = read_categories(m_doc);
        return *m_categories;
    }
    const std::vector<Person>& people() {
        if (!m_people) m_people = read_people(m_doc);
        return *m_people;
    }

    // Linear search returning a pointer into the cached list, or null; with duplicate ids the
    // first wins.
    template <class Record>
    const Record* find(const std::vector<Record>& records, std::string_view id) {
        for (const Record& r : records)
            if (r.id == id) return &r;
        return nullptr;
    }

    // Visits each channel's messages until `visit` answers true.
    template <class F>
    void each_channel_messages(F&& visit) {
        // Channels come in document list order; with a cache the shared list is held only during
        // the visit, otherwise each channel's messages are read afresh, so references passed to
        // visit last only for that call.
        for (const Channel& channel : channels()) {
            if (m_source.cache) {
                SharedMessages list = m_source.cache->messages(m_doc, channel.id);
                if (visit(channel, list->messages)) return;
            } else {
                std::vector<Message> list = read_messages(m_doc, channel.id);
                if (visit(channel, list)) return;
            }
        }
    }

    struct Located {
        Channel channel;
        Message message;
    };
    // Copies the channel and message out because the message list a visit sees does not outlive
    // it; stops at the first channel holding the id.
    std::optional<Located> find_message(std::string_view id) {
        std::optional<Located> found;
        each_channel_messages([&](const Channel& channel, const std::vector<Message>& messages) {
            for (const Message& m : messages)
                if (m.id == id) {
                    found = Located{channel, m};
                    return true;
                }
            return false;
        });
        return found;
    }

    std::string person_name(std::string_view id) {
        const Person* p = find(people(), id);
        // Falls back to the raw id when no such person exists or the name is blank.
        return p && !trimmed(p->name).empty() ? p->name : std::string(id);
    }

    Resource workspace(const Workspace& w) {
        Resource r(resource_address(ResourceKind::Workspace, w.id), "chat.workspace", w.name, "Workspace");
        r.with_action(open("open", "Open workspace", ChatOperation::OpenWorkspace{w.id}));
        // One id generator is shared by both text actions; each run draws a fresh id, such as c_
        // followed by a random hex string when the source gives no generator.
        auto new_id = id_maker();
        r.with_action(ActionSpec::text_action(
            "new-channel", "New channel", "Name", "channel name…",
            [workspace = w.id, new_id](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                std::string name = trimmed(text);
                // A blank name gets a default instead of a refusal, unlike renaming.
                if (name.empty()) name = "new-channel";
                return chat(ChatAction::CreateChannel{workspace, "", new_id("c_"), name, ChannelKind::Text});
            }));
        r.with_action(ActionSpec::text_action(
            "new-category", "New category", "Name", "category name…",
            [workspace = w.id, new_id](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                std::string name = trimmed(text);
                if (name.empty()) name = "New Category";
                return chat(ChatAction::CreateCategory{workspace, new_id("cat_"), name});
            }));
        return r;
    }

    Resource channel(const Channel& c) {
        Resource r(resource_address(ResourceKind::Channel, c.id), "chat.channel",
                   channel_display_name(c.is_voice, c.name));
        r.with_action(open("open", "Open conversation", ChatOperation::OpenChannel{c.workspace, c.id}));
        r.with_action(post(c.id));
        r.with_action(ActionSpec::text_action(
            "attach", "Attach file", "File path", "/var/workspace/report.pdf",
            [channel = c.id](std::string_view path) -> orvu_actions::Result<EncodedAction> {
                // The import is a view operation forced to Effect; the path is only trimmed here.
                return orvu_actions::resource::enforce_operation_type(
                    view(ChatOperation::ImportAttachment{channel, trimmed(path)}), OperationType::Effect);
            },
            OperationType::Effect));
        r.with_action(ActionSpec::text_action(
            "rename", "Rename channel", "Name", "channel name…",
            [channel = c.id](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                std::string name = trimmed(text);
                if (name.empty()) return refused("a channel name cannot be blank");
                return chat(ChatAction::RenameChannel{channel, name});
            }));
        // Only the opposite of the current state is offered: an archived channel gets unarchive,
        // others archive; pins and collapsing follow the same rule.
        if (c.archived)
            r.with_action(ready("unarchive", "Unarchive channel", ChatAction::ArchiveChannel{c.id, false}));
        else
            r.with_action(ready("archive", "Archive channel", ChatAction::ArchiveChannel{c.id, true}));
        // The top-level message count is taken when the tree is built, so the action carries the
        // count at build time, not at run time.
        r.with_action(ready("mark-read", "Mark as read",
                            ChatAction::MarkRead{c.id, m_source.local_id, top_level_count(m_doc, c.id)}));
        r.with_action(ready("delete", "Delete channel", ChatAction::DeleteChannel{c.id}).destructive());
        if (c.is_voice) r.with_child(call(c));
        return r;
    }

    ActionSpec post(const std::string& channel) {
        struct Known {
            std::string id;
            std::string name;
            bool is_agent;
        };
        // People are copied into one shared list when the tree is built, so mentions are matched
        // against that snapshot and every copy of the action shares it.
        auto known = std::make_shared<std::vector<Known>>();
        for (const Person& p : people()) known->push_back({p.id, p.name, p.is_agent});
        return ActionSpec::text_action(
            "post", "Post message", "Message", "type a message…",
            [channel, author = m_source.local_id, known, now = m_source.now,
             new_id = id_maker()](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                // Blank text is refused before an id is drawn; check_sent_message then validates
                // the text under the new id, and a missing clock gives timestamp 0.
                if (trimmed(text).empty()) return refused("a message cannot be blank");
                std::string id = new_id("m_");
                if (auto valid = check_sent_message(id, text, std::nullopt); valid.is_error())
                    return refused(valid.error().message);
                std::vector<MentionCandidate> candidates;
                candidates.reserve(known->size());
                for (const Known& k : *known) candidates.push_back({k.id, k.name, k.is_agent});
                return chat(ChatAction::SendMessage{channel, id, author, now ? now() : 0, std::string(text),
                                                    std::nullopt, std::nullopt,
                                                    detect_mentions(text, candidates), std::nullopt});
            });
    }

    Resource call(const Channel& c) {
        Resource r(resource_address(ResourceKind::Call, c.id), "chat.call",
                   "Call: " + channel_display_name(c.is_voice, c.name));
        r.with_action(open("open", "Open call conversation", ChatOperation::OpenChannel{c.workspace, c.id}));
        // If the local user appears more than once, the last entry wins.
        std::optional<VoiceParticipant> me;
        for (VoiceParticipant& p : read_voice_participants(m_doc, c.id))
            if (p.user == m_source.local_id) me = std::move(p);
        const std::string& user = m_source.local_id;
        // Not in the call: only open and join are offered.
        if (!me) {
            r.with_action(call_command("join", "Join call", ChatAction::JoinCall{c.id, user}));
            return r;
        }
        // Builds a state from the given flags; each toggle below flips exactly one of them and
        // keeps the other two, so with muted false the mute action sends muted true.
        auto state = [&](bool muted, bool deafened, bool audio_only) {
            return ChatAction::SetCallState{c.id, user, !muted, muted, deafened, audio_only};
        };
        r.with_action(call_command("leave", "Leave call", ChatAction::LeaveCall{c.id, user}));
        r.with_action(call_command(me->muted ? "unmute" : "mute", me->muted ? "Unmute" : "Mute",
                                   state(!me->muted, me->deafened, me->audio_only)));
        r.with_action(call_command(me->deafened ? "undeafen" : "deafen", me->deafened ? "Undeafen" : "Deafen",
                                   state(me->muted, !me->deafened, me->audio_only)));
        r.with_action(call_command(me->audio_only ? "enable-camera" : "audio-only",
                                   me->audio_only ? "Enable camera" : "Audio only",
                                   state(me->muted, me->deafened, !me->audio_only)));
        return r;
    }

    Resource category(const Category& c) {
        Resource r(resource_address(ResourceKind::Category, c.id), "chat.category", c.name);
        r.with_action(open("open", "Open category", ChatOperation::OpenCategory{c.workspace, c.id}));
        r.with_action(ActionSpec::text_action(
            "rename", "Rename category", "Name", "category name…",
            [category = c.id](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                std::string name = trimmed(text);
                if (name.empty()) return refused("a category name cannot be blank");
                return chat(ChatAction::RenameCategory{category, name});
            }));
        if (c.collapsed)
            r.with_action(ready("expand", "Expand category", ChatAction::SetCategoryCollapsed{c.id, false}));
        else
            r.with_action(
                ready("collapse", "Collapse category", ChatAction::SetCategoryCollapsed{c.id, true}));
        r.with_action(ready("delete", "Delete category", ChatAction::DeleteCategory{c.id}).destructive());
        return r;
    }

    Resource person(const Person& p) {
        Resource r(resource_address(ResourceKind::Person, p.id), "chat.person", p.name);
        r.with_action(open("open", "Open person", ChatOperation::OpenPerson{p.id}));
        return r;
    }

    Resource people_list() {
        Resource r(resource_address(ResourceKind::People, {}), "chat.people", "People");
        for (const Person& p : people()) r.with_child(person(p));
        return r;
    }

    static ChatOperation::RevealMessage reveal(const Channel& c, const Message& m) {
        return ChatOperation::RevealMessage{c.workspace, c.id, m.id, m.parent};
    }

    Resource message(const Channel& c, const Message& m) {
        std::string body = trimmed(m.text);
        // Names the message as author, colon and the first 72 characters of its trimmed text, or
        // the attachment's name when the text is blank: author u_1 with no person record and text
        // "  hello " gives "u_1: hello".
        std::string shown = !body.empty() ? first_chars(body, message_name_chars) : attachment_label(m);
        Resource r(resource_address(ResourceKind::Message, m.id), "chat.message",
                   person_name(m.author) + ": " + shown);
        r.with_action(open("open", "Reveal message", reveal(c, m)));
        r.with_action(ActionSpec::text_action(
            "edit", "Edit message", "Message", "new text…",
            [channel = c.id, id = m.id,
             now = m_source.now](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                if (trimmed(text).empty()) return refused("a message cannot be blank");
                // The length limit is checked on the untrimmed text in bytes, not characters.
                if (text.size() > max_message_text_bytes)
                    return refused("message text is longer than 65,536 bytes");
                return chat(ChatAction::EditMessage{channel, id, std::string(text), now ? now() : 0});
            }));
        r.with_action(ActionSpec::text_action(
            "react", "Add reaction", "Emoji", "👍",
            [channel = c.id, id = m.id,
             user = m_source.local_id](std::string_view text) -> orvu_actions::Result<EncodedAction> {
                std::string emoji = trimmed(text);
                if (emoji.empty()) return refused("a reaction needs an emoji");
                return chat(ChatAction::AddReaction{channel, id, emoji, user});
            }));
        if (m.pinned)
            r.with_action(ready("unpin", "Unpin message", ChatAction::PinMessage{c.id, m.id, false}));
        else
            r.with_action(ready("pin", "Pin message", ChatAction::PinMessage{c.id, m.id, true}));
        r.with_action(ready("delete", "Delete message", ChatAction::DeleteMessage{c.id, m.id}).destructive());
        // An attachment child when present, then one child per reaction group.
        if (m.attachment) r.with_child(attachment(c, m));
        for (const ReactionGroup& g : m.reactions) r.with_child(reaction(c, m, g));
        return r;
    }

    static std::string attachment_label(const Message& m) {
        // The name is returned untrimmed; only a blank one falls back to Attachment.
        if (m.attachment && !trimmed(m.attachment->name()).empty()) return m.attachment->name();
        return "Attachment";
    }

    Resource attachment(const Channel& c, const Message& m) {
        Resource r(resource_address(ResourceKind::Attachment, m.id), "chat.attachment", attachment_label(m));
        r.with_action(open("open-message", "Reveal shared message", reveal(c, m)));
        return r;
    }

    Resource reaction(const Channel& c, const Message& m, const ReactionGroup& g) {
        // A reaction's id is message id, colon, emoji, so m_1 with 👍 gives chat.reaction:m_1:👍;
        // the name shows the emoji and the number of users, as "👍 · 3".
        Resource r(resource_address(ResourceKind::Reaction, m.id + ":" + g.emoji), "chat.reaction",
                   g.emoji + " \u00B7 " + std::to_string(g.users.size()));
        r.with_action(open("open-message", "Reveal message", reveal(c, m)));
        const std::string& user = m_source.local_id;
        // The local user's membership in the group picks remove or add.
        bool mine = std::find(g.users.begin(), g.users.end(), user) != g.users.end();
        if (mine)
            r.with_action(
                ready("remove", "Remove my reaction", ChatAction::RemoveReaction{c.id, m.id, g.emoji, user}));
        else
            r.with_action(
                ready("add", "Add my reaction", ChatAction::AddReaction{c.id, m.id, g.emoji, user}));
        return r;
    }

    // The source's generator when set, else prefix plus a random UUID in hex.
    std::function<std::string(std::string_view)> id_maker() const {
        if (m_source.new_id) return m_source.new_id;
        return [](std::string_view prefix) { return std::string(prefix) + random_uuid_hex(); };
    }

  private:
    const TreeSource& m_source;
    const Document& m_doc;
    std::optional<std::vector<Workspace>> m_workspaces;
    std::optional<std::vector<Channel>> m_channels;
    std::optional<std::vector<Category>> m_categories;
    std::optional<std::vector<Person>> m_people;
};

// Turns a parsed address into one resource, or nothing when its id matches no record.
std::optional<Resource> build(Builder& b, const ResourceAddress& address) {
    switch (address.kind) {
        case ResourceKind::People:
            return b.people_list();
        case ResourceKind::Workspace: {
            const Workspace* w = b.find(b.workspaces(), address.id);
            if (!w) return std::nullopt;
            // A workspace lists its channels, then its categories, both directly under it;
            // channels are not placed under their categories here.
            Resource r = b.workspace(*w);
            for (const Channel& c : b.channels())
                if (c.workspace == w->id) r.with_child(b.channel(c));
            for (const Category& c : b.categories())
                if (c.workspace == w->id) r.with_child(b.category(c));
            return r;
        }
        case ResourceKind::Channel: {
            const Channel* c = b.find(b.channels(), address.id);
            return c ? std::optional(b.channel(*c)) : std::nullopt;
        }
        case ResourceKind::Category: {
            const Category* c = b.find(b.categories(), address.id);
            return c ? std::optional(b.category(*c)) : std::nullopt;
        }
        case ResourceKind::Person: {
            const Person* p = b.find(b.people(), address.id);
            return p ? std::optional(b.person(*p)) : std::nullopt;
        }
        case ResourceKind::Call: {
            const Channel* c = b.find(b.channels(), address.id);
            // A call exists only for a voice channel and shares that channel's id.
            return c && c->is_voice ? std::optional(b.call(*c)) : std::nullopt;
        }
        case ResourceKind::Message:
        case ResourceKind::Attachment: {
            // Message and attachment addresses both carry the message id; an attachment address
            // for a message without an attachment resolves to nothing.
            auto found = b.find_message(address.id);
            if (!found) return std::nullopt;
            if (address.kind == ResourceKind::Message) return b.message(found->channel, found->message);
            if (!found->message.attachment) return std::nullopt;
            return b.attachment(found->channel, found->message);
        }
        case ResourceKind::Reaction: {
            std::optional<Resource> out;
            b.each_channel_messages([&](const Channel& c, const std::vector<Message>& messages) {
                for (const Message& m : messages) {
                    // The message id must be followed by a colon, so id m_12:x does not match
                    // message m_1; the first message and group that fit win.
                    if (!address.id.starts_with(m.id) || address.id.size() <= m.id.size() ||
                        address.id[m.id.size()] != ':')
                        continue;
                    std::string_view emoji = std::string_view(address.id).substr(m.id.size() + 1);
                    for (const ReactionGroup& g : m.reactions)
                        if (g.emoji == emoji) {
                            out = b.reaction(c, m, g);
                            return true;
                        }
                }
                return false;
            });
            return out;
        }
    }
    // Reached only for a kind value outside the enumerators.
    return std::nullopt;
}

}  // namespace

// Voice channels get a speaker emoji, text channels #; a blank name shows as channel, so (false, "
// general ") gives "# general".
std::string channel_display_name(bool is_voice, std::string_view name) {
    std::string shown = trimmed(name);
    return std::string(is_voice ? "\U0001F50A" : "#") + " " + (shown.empty() ? "channel" : shown);
}

// Only Plain actions are touched: they are marked as changing the document, and any with id delete
// as destructive. View and Effect operations, call commands and attach included, stay unmarked.
// Children are handled recursively.
void normalize_resource(Resource& resource) {
    for (ActionSpec& action : resource.actions()) {
        if (action.operation_type() != OperationType::Plain) continue;
        action.set_changes_document(true);
        if (action.id() == "delete") action.set_destructive(true);
    }
    for (Resource& child : resource.children()) normalize_resource(child);
}

// No document yields no roots; otherwise one root per workspace in list order, with the people
// list always last.
std::vector<Resource> resource_roots(const TreeSource& source) {
    std::vector<Resource> roots;
    if (!source.doc) return roots;
    Builder b(source);
    for (const Workspace& w : b.workspaces()) {
        auto r = build(b, ResourceAddress{ResourceKind::Workspace, w.id});
        if (!r) continue;
        normalize_resource(*r);
        roots.push_back(std::move(*r));
    }
    Resource people = b.people_list();
    normalize_resource(people);
    roots.push_back(std::move(people));
    return roots;
}

// Nothing for a missing document, an unparsable address or an id with no record; a found resource
// comes back normalized with its children.
std::optional<Resource> resolve_resource(const TreeSource& source, std::string_view address) {
    if (!source.doc) return std::nullopt;
    auto parsed = parse_resource_address(address);
    if (!parsed) return std::nullopt;
    Builder b(source);
    auto r = build(b, *parsed);
    if (r) normalize_resource(*r);
    return r;
}

// Gives only the resource and a single View open action, for workspaces, channels, categories,
// people and messages; calls, attachments, reactions and the people list yield nothing. The label
// matches the one the Builder gives that kind's open action.
std::optional<Resource> resolve_open_only(const TreeSource& source, std::string_view address) {
    if (!source.doc) return std::nullopt;
    auto parsed = parse_resource_address(address);
    if (!parsed) return std::nullopt;
    Builder b(source);
    std::optional<Resource> full;
    std::string label;
    switch (parsed->kind) {
        case ResourceKind::Workspace:
            label = "Open workspace";
            break;
        case ResourceKind::Channel:
            label = "Open conversation";
            break;
        case ResourceKind::Category:
            label = "Open category";
            break;
        case ResourceKind::Person:
            label = "Open person";
            break;
        case ResourceKind::Message:
            label = "Reveal message";
            break;
        default:
            return std::nullopt;
    }
    // Only the resource itself is needed: its children are not built.
    if (parsed->kind == ResourceKind::Workspace) {
        const Workspace* w = b.find(b.workspaces(), parsed->id);
        if (w) full = b.workspace(*w);
    } else {
        // Other kinds go through build, which may make children, but the copy below keeps none of
        // them.
        full = build(b, *parsed);
    }
    if (!full) return std::nullopt;
    const ActionSpec* open_action = full->action("open");
    // The open action must be ready, holding a fixed encoded operation, for it to be copied; the
    // result is not normalized, which a View action would not need.
    if (!open_action || !open_action->ready()) return std::nullopt;
    Resource r(full->address(), full->kind(), full->display_name(), full->type_label());
    r.with_action(ActionSpec::ready_operation("open", label, *open_action->ready(), OperationType::View));
    return r;
}

}  // namespace orvu::chat
