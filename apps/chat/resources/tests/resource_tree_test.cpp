/*
 * Tests the chat resource tree against the seeded demo document: address parsing, action context
 * labels, root order, channel, call and message resources, stale addresses, action marking,
 * text-argument encoders and open-only resolution. The Tree fixture owns a freshly committed demo
 * document and makes TreeSource values with a fixed clock and a counting id maker, so encoder
 * output can be predicted exactly. Changes go through Tree::apply, which decodes a "chat.action",
 * applies it and commits; a test then sees them by resolving again. Encoded actions are checked by
 * decoding them back and comparing whole ChatAction values.
 */
#include "apps/chat/resources/resource_tree.hpp"

#include <gtest/gtest.h>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "apps/chat/resources/action_context.hpp"
#include "apps/chat/resources/resource_address.hpp"

namespace orvu::chat {
namespace {

using orvu_actions::ActionArgs;
using orvu_actions::ActionError;
using orvu_actions::OperationType;
using orvu_actions::Resource;

// Seeds the demo content and commits it so the tree's queries can read it; a seeding error fails
// the calling test without stopping it.
Document demo() {
    Document doc;
    EXPECT_FALSE(seed_demo(doc).is_error());
    doc.commit();
    return doc;
}

// Test fixture; each source points at this Tree's document and counter, and resources built from
// it can keep calling its new_id lambda, so a Tree must outlive every resource it resolved.
struct Tree {
    Document doc = demo();
    // One counter shared by every prefix and every source of this Tree: the first id handed out is
    // "<prefix>1", the next "<prefix>2", whatever the prefixes.
    int ids = 0;
    TreeSource source() {
        TreeSource s;
        s.doc = &doc;
        s.local_id = "u_me";
        // A fixed clock, so the timestamps that encoders write (edit, post) can be compared
        // exactly.
        s.now = [] { return std::int64_t{1782477600}; };
        s.new_id = [this](std::string_view prefix) { return std::string(prefix) + std::to_string(++ids); };
        return s;
    }
    // Builds a new source each time, so a resolve after apply reads the document as it was last
    // committed.
    std::optional<Resource> resolve(std::string_view address) { return resolve_resource(source(), address); }
    // Accepts only plain chat actions; call commands and "chat.operation" effects fail the kind
    // check. An ASSERT here returns from this helper only, and the calling test goes on.
    void apply(const orvu_actions::EncodedAction& encoded) {
        ASSERT_EQ(encoded.kind, "chat.action");
        auto action = decode_chat_action(encoded.json);
        ASSERT_FALSE(action.is_error()) << encoded.json;
        ASSERT_FALSE(apply_chat_action(doc, action.value()).is_error());
        // Commits after each action so the next resolve sees its result.
        doc.commit();
    }
};

// Action ids in the order the resource lists them; tests compare whole ordered lists, so the order
// matters.
std::vector<std::string> action_ids(const Resource& r) {
    std::vector<std::string> ids;
    for (const auto& a : r.actions()) ids.push_back(a.id());
    return ids;
}

// On a decode error this records a failure and returns a placeholder DeleteChannel, so the caller
// can still compare and keep running.
ChatAction decoded(const orvu_actions::EncodedAction& encoded) {
    auto action = decode_chat_action(encoded.json);
    EXPECT_FALSE(action.is_error()) << encoded.json;
    return action.is_error() ? ChatAction{ChatAction::DeleteChannel{}} : action.value();
}

// Addresses are "chat.<kind>" with a case-sensitive kind; "chat.people" takes no id, and every
// other kind needs a colon, after which the rest of the text is the id, even when it is empty.
TEST(ResourceAddress, ParsesEveryKindAndNothingElse) {
    struct Case {
        std::string_view address;
        std::optional<ResourceAddress> expected;
    };
    const Case cases[] = {
        {"chat.people", ResourceAddress{ResourceKind::People, ""}},
        {"chat.workspace:ws_acme", ResourceAddress{ResourceKind::Workspace, "ws_acme"}},
        {"chat.channel:c_crit", ResourceAddress{ResourceKind::Channel, "c_crit"}},
        {"chat.category:cat_x", ResourceAddress{ResourceKind::Category, "cat_x"}},
        {"chat.person:u_me", ResourceAddress{ResourceKind::Person, "u_me"}},
        {"chat.call:c_huddle", ResourceAddress{ResourceKind::Call, "c_huddle"}},
        {"chat.message:m_1", ResourceAddress{ResourceKind::Message, "m_1"}},
        {"chat.attachment:m_1", ResourceAddress{ResourceKind::Attachment, "m_1"}},
        {"chat.reaction:m_1:👍", ResourceAddress{ResourceKind::Reaction, "m_1:👍"}},
        // Ids are opaque: colons and spaces stay part of them.
        {"chat.channel:a:b c", ResourceAddress{ResourceKind::Channel, "a:b c"}},
        {"chat.channel:", ResourceAddress{ResourceKind::Channel, ""}},
        {"chat.people:x", std::nullopt},
        {"chat.channels:c_1", std::nullopt},
        {"chat.channel", std::nullopt},
        {"Chat.channel:c_1", std::nullopt},
        {"", std::nullopt},
    };
    // The address is streamed so that a failure names its row.
    for (const Case& c : cases) EXPECT_EQ(parse_resource_address(c.address), c.expected) << c.address;
}

// Every variant maps to the same application id and name. Flags choose the label (pin or unpin,
// collapse or expand, up or down, archive or unarchive, start or stop presenting); message actions
// are named "Message", and the others are named by their target's id.
TEST(ActionContextOfChatActions, NamesLabelAndTargetPerVariant) {
    using A = ChatAction;
    struct Case {
        ChatAction action;
        std::string label;
        std::string address;
        std::string name;
    };
    const Case cases[] = {
        {{A::SendMessage{"c_1", "m_new", "u_me", 1, "hi", {}, {}, {}, {}}},
         "Send message",
         "chat.message:m_new",
         "Message"},
        {{A::EditMessage{"c_1", "m_1", "x", 1}}, "Edit message", "chat.message:m_1", "Message"},
        {{A::DeleteMessage{"c_1", "m_1"}}, "Delete message", "chat.message:m_1", "Message"},
        {{A::AddReaction{"c_1", "m_1", "👍", "u"}}, "Add reaction", "chat.message:m_1", "Message"},
        {{A::RemoveReaction{"c_1", "m_1", "👍", "u"}}, "Remove reaction", "chat.message:m_1", "Message"},
        {{A::PinMessage{"c_1", "m_1", true}}, "Pin message", "chat.message:m_1", "Message"},
        {{A::PinMessage{"c_1", "m_1", false}}, "Unpin message", "chat.message:m_1", "Message"},
        {{A::CreateChannel{"ws", "", "c_2", "n", ChannelKind::Text}},
         "Create channel",
         "chat.channel:c_2",
         "c_2"},
        {{A::CreateCategory{"ws", "cat_2", "n"}}, "Create category", "chat.category:cat_2", "cat_2"},
        {{A::RenameCategory{"cat_2", "n"}}, "Rename category", "chat.category:cat_2", "cat_2"},
        {{A::DeleteCategory{"cat_2"}}, "Delete category", "chat.category:cat_2", "cat_2"},
        {{A::SetCategoryCollapsed{"cat_2", true}}, "Collapse category", "chat.category:cat_2", "cat_2"},
        {{A::SetCategoryCollapsed{"cat_2", false}}, "Expand category", "chat.category:cat_2", "cat_2"},
        {{A::ReorderChannel{"c_2", true}}, "Move channel up", "chat.channel:c_2", "c_2"},
        {{A::ReorderChannel{"c_2", false}}, "Move channel down", "chat.channel:c_2", "c_2"},
        {{A::RenameChannel{"c_2", "n"}}, "Rename channel", "chat.channel:c_2", "c_2"},
        {{A::DeleteChannel{"c_2"}}, "Delete channel", "chat.channel:c_2", "c_2"},
        {{A::ArchiveChannel{"c_2", true}}, "Archive channel", "chat.channel:c_2", "c_2"},
        {{A::ArchiveChannel{"c_2", false}}, "Unarchive channel", "chat.channel:c_2", "c_2"},
        {{A::MarkRead{"c_2", "u", 3}}, "Mark channel read", "chat.channel:c_2", "c_2"},
        {{A::JoinCall{"c_v", "u"}}, "Join call", "chat.call:c_v", "c_v"},
        {{A::LeaveCall{"c_v", "u"}}, "Leave call", "chat.call:c_v", "c_v"},
        {{A::SetCallState{"c_v", "u", true, false, false, false}},
         "Update call state",
         "chat.call:c_v",
         "c_v"},
        {{A::SetScreenShare{"c_v", "u", true}}, "Start presenting", "chat.call:c_v", "c_v"},
        {{A::SetScreenShare{"c_v", "u", false}}, "Stop presenting", "chat.call:c_v", "c_v"},
        {{A::SetCallTicket{"c_v", "u", "{}"}}, "Update call connection", "chat.call:c_v", "c_v"},
    };
    for (const Case& c : cases) {
        auto context = chat_action_context(c.action);
        EXPECT_EQ(context.application_id, "org.orvu.Chat");
        EXPECT_EQ(context.application_name, "Chat");
        EXPECT_EQ(context.label, c.label) << c.action.name();
        EXPECT_EQ(context.target_address, c.address) << c.action.name();
        EXPECT_EQ(context.target_name, c.name) << c.action.name();
    }
}

// Channels and categories come in the order the document reads them.
TEST(ResourceRoots, WorkspacesWithChannelsThenCategoriesThenPeople) {
    // The demo has four roots: the workspaces first, then People last at index 3.
    Tree t;
    auto roots = resource_roots(t.source());
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_EQ(roots[0].address(), "chat.workspace:ws_acme");
    EXPECT_EQ(roots[0].type_label(), "Workspace");
    // A workspace offers exactly these three actions, in this order.
    EXPECT_EQ(action_ids(roots[0]), (std::vector<std::string>{"open", "new-channel", "new-category"}));
    std::vector<std::string> children;
    for (const auto& c : roots[0].children()) children.push_back(c.address());
    // All channels come first, then the categories, each group in the document's own order.
    EXPECT_EQ(children, (std::vector<std::string>{
                            "chat.channel:c_general", "chat.channel:c_standup", "chat.channel:c_crit",
                            "chat.channel:c_huddle", "chat.channel:c_frontend", "chat.channel:c_random",
                            "chat.category:cat_acme_main", "chat.category:cat_acme_voice"}));
    // People has no actions of its own, one child per person that read_people returns, and each
    // child offers only "open".
    EXPECT_EQ(roots[3].address(), "chat.people");
    EXPECT_EQ(roots[3].display_name(), "People");
    EXPECT_TRUE(roots[3].actions().empty());
    EXPECT_EQ(roots[3].children().size(), read_people(t.doc).size());
    for (const auto& p : roots[3].children()) EXPECT_EQ(action_ids(p), std::vector<std::string>{"open"});
}

// A channel's name shows its kind; a text channel has no children, and a voice channel has exactly
// one, its call.
TEST(ResourceTree, ChannelsShowKindAndNameAndVoiceChannelsHoldTheirCall) {
    Tree t;
    // Writes a text channel whose name is only blanks straight through the record writer, then
    // commits it.
    ASSERT_FALSE(put_channel(t.doc, "c_blank", "ws_acme", "", "  ", "", ChannelKind::Text, 9).is_error());
    t.doc.commit();
    auto blank = t.resolve("chat.channel:c_blank");
    ASSERT_TRUE(blank);
    // A whitespace-only name falls back to "channel" behind the text prefix.
    EXPECT_EQ(blank->display_name(), "# channel");
    EXPECT_TRUE(blank->children().empty());
    // Index 4 here is "archive"; a later test relies on that position to find "unarchive".
    EXPECT_EQ(action_ids(*blank), (std::vector<std::string>{"open", "post", "attach", "rename", "archive",
                                                            "mark-read", "delete"}));

    auto voice = t.resolve("chat.channel:c_huddle");
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->display_name(), "\U0001F50A Design Huddle");
    ASSERT_EQ(voice->children().size(), 1u);
    EXPECT_EQ(voice->children()[0].address(), "chat.call:c_huddle");
    // The call is named "Call: " followed by the channel's display name.
    EXPECT_EQ(voice->children()[0].display_name(), "Call: \U0001F50A Design Huddle");
}

TEST(ResourceTree, CallActionsFollowWhetherTheLocalPersonIsIn) {
    Tree t;
    // Before joining, the local person is offered only open and join.
    auto outside = t.resolve("chat.call:c_huddle");
    ASSERT_TRUE(outside);
    EXPECT_EQ(action_ids(*outside), (std::vector<std::string>{"open", "join"}));
    EXPECT_FALSE(t.resolve("chat.call:c_crit")) << "a text channel holds no call";

    // Joins the call, then sets a state in which the second and fourth flags are on; that is the
    // state the toggles below start from.
    t.apply(encode_chat_action(ChatAction{ChatAction::JoinCall{"c_huddle", "u_me"}}));
    t.apply(encode_chat_action(
        ChatAction{ChatAction::SetCallState{"c_huddle", "u_me", false, true, false, true}}));
    auto inside = t.resolve("chat.call:c_huddle");
    ASSERT_TRUE(inside);
    // Once inside, leave replaces join, and each toggle names the change it would make from the
    // current flags.
    EXPECT_EQ(action_ids(*inside),
              (std::vector<std::string>{"open", "leave", "unmute", "deafen", "enable-camera"}));
    // Each toggle flips its flag, keeps the other two and talks exactly when unmuted.
    struct Case {
        std::string id;
        ChatAction::SetCallState expected;
    };
    // Starting from (false, true, false, true): unmute gives (true, false, false, true), deafen
    // turns the third flag on, and enable-camera turns the fourth flag off.
    const Case cases[] = {
        {"unmute", {"c_huddle", "u_me", true, false, false, true}},
        {"deafen", {"c_huddle", "u_me", false, true, true, true}},
        {"enable-camera", {"c_huddle", "u_me", false, true, false, false}},
    };
    for (const Case& c : cases) {
        // action() returns null for an id the resource does not offer.
        const auto* spec = inside->action(c.id);
        ASSERT_NE(spec, nullptr) << c.id;
        auto encoded = spec->invoke().value();
        // Call actions are Effect operations of the call-command kind, yet their JSON still
        // decodes as a ChatAction.
        EXPECT_EQ(encoded.kind, call_command_kind) << "call actions run as call commands";
        EXPECT_EQ(encoded.operation_type, OperationType::Effect);
        EXPECT_EQ(decoded(encoded), ChatAction{c.expected}) << c.id;
    }
}

// A message is named "<author>: <text>"; its attachment comes first among its children, then one
// child per reaction emoji.
TEST(ResourceTree, MessagesNameTheirAuthorAndHoldAttachmentThenReactions) {
    Tree t;
    auto concept_ = t.resolve("chat.message:m_concept");
    ASSERT_TRUE(concept_);
    EXPECT_TRUE(concept_->display_name().starts_with("Tova Grant: ")) << concept_->display_name();
    EXPECT_EQ(action_ids(*concept_), (std::vector<std::string>{"open", "edit", "react", "pin", "delete"}));
    ASSERT_EQ(concept_->children().size(), 3u);
    EXPECT_EQ(concept_->children()[0].address(), "chat.attachment:m_concept");
    EXPECT_EQ(concept_->children()[1].address(), "chat.reaction:m_concept:\u2764\uFE0F");
    // A reaction is shown as its emoji, a middle dot and its count.
    EXPECT_EQ(concept_->children()[1].display_name(), "\u2764\uFE0F \u00B7 3");
    // The two reactions offer different toggles: the one at index 1 offers remove, the one at
    // index 2 offers add.
    EXPECT_EQ(action_ids(concept_->children()[1]), (std::vector<std::string>{"open-message", "remove"}));
    EXPECT_EQ(action_ids(concept_->children()[2]), (std::vector<std::string>{"open-message", "add"}));

    // A long text is cut at 72 characters; an empty text shows the attachment's name.
    std::string long_text(100, 'x');
    t.apply(encode_chat_action(ChatAction{ChatAction::EditMessage{"c_crit", "m_concept", long_text, 5}}));
    // 100 characters become the author prefix plus the first 72, with nothing added to mark the
    // cut.
    EXPECT_EQ(t.resolve("chat.message:m_concept")->display_name(), "Tova Grant: " + std::string(72, 'x'));
    t.apply(encode_chat_action(ChatAction{ChatAction::EditMessage{"c_crit", "m_concept", "   ", 6}}));
    // Whitespace-only text is treated as empty, so the name shows the attachment's file name.
    EXPECT_EQ(t.resolve("chat.message:m_concept")->display_name(), "Tova Grant: call-overlay-v3.png");
}

// Each address fails for one reason: an unknown id of each kind, a message with no attachment, an
// emoji nobody reacted with, a reaction address without an emoji part, a misspelled message id, or
// an unknown kind.
TEST(ResourceTree, StaleAndUnknownAddressesResolveToNothing) {
    Tree t;
    const char* addresses[] = {
        "chat.workspace:ws_none",
        "chat.channel:c_none",
        "chat.category:none",
        "chat.person:u_none",
        "chat.call:c_none",
        "chat.message:m_none",
        "chat.attachment:m_me1",  // a message without an attachment
        "chat.reaction:m_concept:👎",
        "chat.reaction:m_concept",
        "chat.reaction:m_concep:\u2764\uFE0F",
        "chat.nothing:x",
    };
    for (const char* a : addresses) EXPECT_FALSE(t.resolve(a)) << a;
    // The well-formed reaction address does resolve, so each failure above comes from the part
    // that was changed.
    EXPECT_TRUE(t.resolve("chat.reaction:m_concept:\u2764\uFE0F"));
}

// Walks the roots and also one message on its own, since a text channel resource has no children
// and messages are not reached from the roots.
TEST(ResourceTree, EveryPlainActionChangesTheDocumentAndEveryDeleteIsDestructive) {
    Tree t;
    int deletes = 0;
    std::function<void(const Resource&)> check = [&](const Resource& r) {
        for (const auto& a : r.actions()) {
            // Exactly the Plain operations change the document; Effect and View actions never do.
            EXPECT_EQ(a.changes_document(), a.operation_type() == OperationType::Plain)
                << r.address() << " " << a.id();
            // "delete" is the only id marked destructive.
            if (a.id() == "delete") {
                ++deletes;
                EXPECT_TRUE(a.is_destructive()) << r.address();
            } else {
                EXPECT_FALSE(a.is_destructive()) << r.address() << " " << a.id();
            }
        }
        for (const auto& c : r.children()) check(c);
    };
    for (const auto& r : resource_roots(t.source())) check(r);
    check(*t.resolve("chat.message:m_concept"));
    // Finding more than ten deletes shows the walk reached many resources rather than passing
    // trivially.
    EXPECT_GT(deletes, 10);

    // A subtree put together elsewhere is marked the same way.
    Resource loose("chat.channel:x", "chat.channel", "# x");
    // A hand-built child with an unmarked "delete" checks that normalize_resource reaches into
    // children, not only the top resource.
    loose.with_child(
        Resource("chat.channel:y", "chat.channel", "# y")
            .with_action(orvu_actions::ActionSpec::ready_action("delete", "Delete", {"chat.action", "{}"})));
    normalize_resource(loose);
    EXPECT_TRUE(loose.children()[0].actions()[0].is_destructive());
    EXPECT_TRUE(loose.children()[0].actions()[0].changes_document());
}

// Text encoders trim names and emoji, fill in defaults for blank new names, and refuse blank or
// oversized text with InvalidArgument.
TEST(ResourceTree, TextArgumentsAreTrimmedDefaultedOrRefused) {
    Tree t;
    auto ws = t.resolve("chat.workspace:ws_acme");
    auto channel = t.resolve("chat.channel:c_crit");
    auto category = t.resolve("chat.category:cat_acme_main");
    auto message = t.resolve("chat.message:m_me1");
    ASSERT_TRUE(ws && channel && category && message);
    using A = ChatAction;
    struct Case {
        const Resource* resource;
        std::string action;
        std::string argument;
        std::optional<ChatAction> expected;  // nothing: refused
    };
    // One character longer than 65536; both edit and post refuse it.
    const std::string too_long(65537, 'a');
    // The ids follow the shared counter across rows: the two new channels get c_1 and c_2, and the
    // categories then get cat_3 and cat_4. A blank channel name becomes "new-channel", and a blank
    // category name becomes "New Category". Edit keeps its text untrimmed but refuses text that is
    // only blanks, and it stamps the fixed clock.
    const Case cases[] = {
        {&*ws, "new-channel", "  ",
         A{A::CreateChannel{"ws_acme", "", "c_1", "new-channel", ChannelKind::Text}}},
        {&*ws, "new-channel", " ops ", A{A::CreateChannel{"ws_acme", "", "c_2", "ops", ChannelKind::Text}}},
        {&*ws, "new-category", "", A{A::CreateCategory{"ws_acme", "cat_3", "New Category"}}},
        {&*ws, "new-category", " Docs", A{A::CreateCategory{"ws_acme", "cat_4", "Docs"}}},
        {&*channel, "rename", "  crit  ", A{A::RenameChannel{"c_crit", "crit"}}},
        {&*channel, "rename", " \t ", std::nullopt},
        {&*category, "rename", "Main ", A{A::RenameCategory{"cat_acme_main", "Main"}}},
        {&*category, "rename", "", std::nullopt},
        {&*message, "edit", " new text ", A{A::EditMessage{"c_crit", "m_me1", " new text ", 1782477600}}},
        {&*message, "edit", "  ", std::nullopt},
        {&*message, "edit", too_long, std::nullopt},
        {&*message, "react", " 🎉 ", A{A::AddReaction{"c_crit", "m_me1", "🎉", "u_me"}}},
        {&*message, "react", " ", std::nullopt},
        {&*channel, "post", "", std::nullopt},
        {&*channel, "post", "\n\n", std::nullopt},
        {&*channel, "post", too_long, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto* spec = c.resource->action(c.action);
        ASSERT_NE(spec, nullptr) << c.action;
        EXPECT_TRUE(spec->takes_text());
        // A refused text gives an error instead of an encoded action.
        auto encoded = spec->invoke(ActionArgs::with_text(c.argument));
        if (!c.expected) {
            ASSERT_TRUE(encoded.is_error())
                << c.resource->address() << " " << c.action << " took a refusable text";
            EXPECT_EQ(encoded.error().code, ActionError::Code::InvalidArgument);
            continue;
        }
        ASSERT_FALSE(encoded.is_error()) << encoded.error().text();
        EXPECT_EQ(decoded(encoded.value()), *c.expected) << c.resource->address() << " " << c.action;
    }
}

TEST(ResourceTree, PostMakesANewMessageEveryTimeWithMentionsOfTheText) {
    Tree t;
    auto channel = t.resolve("chat.channel:c_crit");
    ASSERT_TRUE(channel);
    const auto* post = channel->action("post");
    ASSERT_NE(post, nullptr);
    // Each invoke asks new_id again, so two posts from the same resource get different message
    // ids.
    auto first = decoded(post->invoke(ActionArgs::with_text("  hi @tova grant, see this ")).value());
    auto second = decoded(post->invoke(ActionArgs::with_text("again")).value());
    const auto& a = std::get<ChatAction::SendMessage>(first.variant);
    const auto& b = std::get<ChatAction::SendMessage>(second.variant);
    EXPECT_NE(a.id, b.id) << "ids are made per invocation";
    // Post never trims; the mention offsets below count into the untrimmed text.
    EXPECT_EQ(a.text, "  hi @tova grant, see this ") << "sent exactly as typed";
    EXPECT_EQ(a.author, "u_me");
    EXPECT_EQ(a.ts, 1782477600);
    ASSERT_EQ(a.mentions.size(), 1u);
    // The mention begins at offset 5, the "@" after two spaces, "hi" and a space, and its next
    // number, 11, equals the length of the "@" plus the two-word name.
    EXPECT_EQ(a.mentions[0], (Mention{"u_tova", 5, 11, false}));
    // Post sets no parent, attachment or reference.
    EXPECT_FALSE(a.parent || a.attachment || a.reference);
}

TEST(ResourceTree, ReadyActionsCarryTheCurrentState) {
    Tree t;
    auto channel = t.resolve("chat.channel:c_crit");
    ASSERT_TRUE(channel);
    // Ready actions carry values read when the tree was built; mark-read stores the channel's
    // top-level message count at that time.
    auto mark = decoded(channel->action("mark-read")->ready().value());
    EXPECT_EQ(mark, (ChatAction{ChatAction::MarkRead{"c_crit", "u_me", top_level_count(t.doc, "c_crit")}}));
    t.apply(channel->action("archive")->ready().value());
    // The old resource still offers "archive"; only a new resolve shows "unarchive" at the same
    // index.
    EXPECT_EQ(action_ids(*t.resolve("chat.channel:c_crit"))[4], "unarchive");
    auto category = t.resolve("chat.category:cat_acme_main");
    t.apply(category->action("collapse")->ready().value());
    EXPECT_NE(t.resolve("chat.category:cat_acme_main")->action("expand"), nullptr);

    // Attach is an Effect: it encodes a "chat.operation" that imports the file at the trimmed path
    // instead of changing the document.
    auto attach = channel->action("attach");
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->operation_type(), OperationType::Effect);
    auto op = attach->invoke(ActionArgs::with_text("  /var/workspace/a.pdf ")).value();
    EXPECT_EQ(op.kind, "chat.operation");
    EXPECT_EQ(op.operation_type, OperationType::Effect);
    auto operation = decode_chat_operation(op);
    ASSERT_FALSE(operation.is_error());
    EXPECT_EQ(*operation.value(),
              (ChatOperation{ChatOperation::ImportAttachment{"c_crit", "/var/workspace/a.pdf"}}));
}

// Searchable kinds get a single View "open" with no children, and its ready payload is a
// "chat.operation"; calls, People, reactions and stale ids resolve to nothing.
TEST(OpenOnlyResolution, CarriesOnlyTheOpenActionOfSearchableKinds) {
    Tree t;
    struct Case {
        std::string address;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"chat.workspace:ws_acme", "Open workspace"},
        {"chat.channel:c_crit", "Open conversation"},
        {"chat.category:cat_acme_main", "Open category"},
        {"chat.person:u_tova", "Open person"},
        {"chat.message:m_concept", "Reveal message"},
        {"chat.call:c_huddle", std::nullopt},
        {"chat.people", std::nullopt},
        {"chat.reaction:m_concept:\u2764\uFE0F", std::nullopt},
        {"chat.channel:c_gone", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = resolve_open_only(t.source(), c.address);
        ASSERT_EQ(r.has_value(), c.label.has_value()) << c.address;
        if (!r) continue;
        ASSERT_EQ(r->actions().size(), 1u);
        EXPECT_TRUE(r->children().empty());
        EXPECT_EQ(r->actions()[0].id(), "open");
        EXPECT_EQ(r->actions()[0].label(), *c.label);
        EXPECT_EQ(r->actions()[0].operation_type(), OperationType::View);
        EXPECT_EQ(r->actions()[0].ready()->kind, "chat.operation");
    }
}

}  // namespace
}  // namespace orvu::chat
