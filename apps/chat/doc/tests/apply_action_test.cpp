/*
 * Tests apply_chat_action against a small fixture document. Each test builds a fresh fixture,
 * applies ChatAction variants, then checks either the records read back through the record readers
 * or the document's heads and pending op count. The repeat and refusal tests compare heads after a
 * commit, so a variant that rewrites even an unchanged value fails them. The remaining tests trace
 * single rules: edit history, reaction removal after a merge of forks, channel and category
 * ordering, read markers, agent work and call rosters.
 */
#include "apps/chat/doc/apply_action.hpp"

#include <gtest/gtest.h>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"

namespace orvu::chat {
namespace {

using A = ChatAction;

// A small workspace: text channels c_a (order 0) and c_b (order 1) in category cat_1, voice
// channel c_v, an agent u_bot, a message m_root with a reply m_reply in c_a.
Document fixture() {
    Document doc;
    // Root containers are created before any record is put into the document.
    MUST(ensure_root_containers(doc));
    MUST(put_workspace(doc, "ws", "Team", "T", 0, 0));
    MUST(put_category(doc, "cat_1", "ws", "Channels", 0));
    MUST(put_channel(doc, "c_a", "ws", "cat_1", "alpha", "", ChannelKind::Text, 0));
    MUST(put_channel(doc, "c_b", "ws", "cat_1", "beta", "", ChannelKind::Text, 1));
    MUST(put_channel(doc, "c_v", "ws", "", "lounge", "", ChannelKind::Voice, 0));
    MUST(put_person(doc, "u_me", "Me", "ME", 0, PersonStatus::Online));
    MUST(put_person(doc, "u_bot", "Bot", "BO", 1, PersonStatus::Online));
    // u_bot is made an agent by a direct bool write on its user map; the agent-work tests rely on
    // this flag to accept m_bot and refuse m_root.
    ObjId users = *map_at(doc, ObjId::root(), root_key::users);
    put_bool(doc, *map_at(doc, users, "u_bot"), "agent", true);
    // m_root is sent before m_reply because the reply names it as its parent.
    MUST(apply_chat_action(doc,
                           ChatAction{A::SendMessage{"c_a", "m_root", "u_me", 10, "root", {}, {}, {}, {}}}));
    MUST(apply_chat_action(
        doc, ChatAction{A::SendMessage{"c_a", "m_reply", "u_me", 11, "reply", "m_root", {}, {}, {}}}));
    // m_bot starts with empty text, which is what lets SetAgentWork's say text fill it in later.
    MUST(apply_chat_action(doc, ChatAction{A::SendMessage{"c_a", "m_bot", "u_bot", 12, "", {}, {}, {}, {}}}));
    // The commit fixes the fixture's heads as a baseline, so tests can compare heads after their
    // own actions.
    doc.commit();
    return doc;
}

// Builds the same agent work on each call, so a later equality check against a fresh sample_work()
// compares values, not one shared object.
AgentWork sample_work() {
    return AgentWork{AgentWorkState{AgentWorkState::Doing{"read", "the plan"}},
                     100,
                     AgentReasoning{AgentRoute::Model, "asked"},
                     {AgentStep{"s1", 1, "chat.channel:c_a", "Read channel",
                                AgentStepOutcome{AgentStepOutcome::Applied{}}}}};
}

// An image attachment with a 64-character payload, used by the send cases.
const Attachment image{Attachment::Image{"shot.png", std::string(64, 'a'), 10, 10}};

// Looks the id up in read_messages for the channel; on a miss it records a non-fatal failure and
// returns a default Message, so the caller's checks still run and fail.
Message message(const Document& doc, std::string_view channel, std::string_view id) {
    for (auto& m : read_messages(doc, channel))
        if (m.id == id) return m;
    ADD_FAILURE() << "no message " << id;
    return {};
}

// Actions that must leave the heads unchanged when applied a second time.
std::vector<std::pair<const char*, ChatAction>> repeatable_actions() {
    // Pairs that undo each other, such as add and remove reaction or join and leave, are never
    // combined: each case runs alone on its own fresh fixture, so only repeating the same action
    // is tested.
    return {
        {"send",
         {A::SendMessage{"c_b", "m_new", "u_me", 20, "hi", {}, image, {Mention{"u_bot", 0, 2, true}}, {}}}},
        {"edit", {A::EditMessage{"c_a", "m_root", "root v2", 30}}},
        {"delete_message", {A::DeleteMessage{"c_a", "m_reply"}}},
        {"add_reaction", {A::AddReaction{"c_a", "m_root", "👍", "u_me"}}},
        {"remove_reaction", {A::RemoveReaction{"c_a", "m_root", "👍", "u_me"}}},
        {"pin", {A::PinMessage{"c_a", "m_root", true}}},
        {"delete_category", {A::DeleteCategory{"cat_1"}}},
        {"delete_channel", {A::DeleteChannel{"c_b"}}},
        {"archive", {A::ArchiveChannel{"c_a", true}}},
        {"mark_read", {A::MarkRead{"c_a", "u_me", 2}}},
        {"agent_work", {A::SetAgentWork{"c_a", "m_bot", sample_work(), "On it."}}},
        {"join", {A::JoinCall{"c_v", "u_me"}}},
        {"leave", {A::LeaveCall{"c_v", "u_me"}}},
        {"screen_share", {A::SetScreenShare{"c_v", "u_me", true}}},
        {"ticket", {A::SetCallTicket{"c_v", "u_me", "{\"node\":1}"}}},
    };
}

// Each action runs twice on a fresh fixture. The second run must queue zero ops, and the heads
// after committing must equal those after the first commit. For example, pin on m_root writes
// pinned once, and the second pin finds it already set and writes nothing.
TEST(ApplyAction, ApplyingAgainChangesNothingWhereWritesCompareFirst) {
    for (const auto& [name, action] : repeatable_actions()) {
        SCOPED_TRACE(name);
        Document doc = fixture();
        MUST(apply_chat_action(doc, action));
        // Committing here leaves the pending op count at zero, so the check below counts only the
        // second application's ops.
        doc.commit();
        auto after_first = doc.heads();
        MUST(apply_chat_action(doc, action));
        EXPECT_EQ(doc.pending_ops(), 0u);
        doc.commit();
        EXPECT_EQ(doc.heads(), after_first);
    }
}

// Each case names a missing or invalid target or asks for a change that changes nothing. Examples
// are an id already used in another channel, a parent that is itself a reply, an id with a space,
// 65537 characters of text, editing to the same text, moving the first channel up or the last
// down, a zero read count, and agent work on a person's message.
TEST(ApplyAction, ActionsNamingSomethingAbsentChangeNothing) {
    const std::pair<const char*, ChatAction> cases[] = {
        {"send_to_unknown_channel", {A::SendMessage{"c_none", "m_x", "u_me", 1, "x", {}, {}, {}, {}}}},
        {"send_existing_id_elsewhere", {A::SendMessage{"c_b", "m_root", "u_me", 1, "x", {}, {}, {}, {}}}},
        {"reply_to_reply", {A::SendMessage{"c_a", "m_x", "u_me", 1, "x", "m_reply", {}, {}, {}}}},
        {"send_bad_id", {A::SendMessage{"c_a", "m x", "u_me", 1, "x", {}, {}, {}, {}}}},
        {"send_text_too_long",
         {A::SendMessage{"c_a", "m_x", "u_me", 1, std::string(65537, 'a'), {}, {}, {}, {}}}},
        {"edit_unknown", {A::EditMessage{"c_a", "m_none", "x", 1}}},
        {"edit_in_wrong_channel", {A::EditMessage{"c_b", "m_root", "x", 1}}},
        {"edit_to_same_text", {A::EditMessage{"c_a", "m_root", "root", 1}}},
        {"edit_too_long", {A::EditMessage{"c_a", "m_root", std::string(65537, 'a'), 1}}},
        {"delete_unknown", {A::DeleteMessage{"c_a", "m_none"}}},
        {"react_unknown", {A::AddReaction{"c_a", "m_none", "👍", "u_me"}}},
        {"unreact_absent", {A::RemoveReaction{"c_a", "m_root", "👍", "u_me"}}},
        {"pin_unknown", {A::PinMessage{"c_a", "m_none", true}}},
        {"unpin_unpinned", {A::PinMessage{"c_a", "m_root", false}}},
        {"rename_unknown_category", {A::RenameCategory{"cat_none", "x"}}},
        {"delete_unknown_category", {A::DeleteCategory{"cat_none"}}},
        {"collapse_unknown_category", {A::SetCategoryCollapsed{"cat_none", true}}},
        {"reorder_unknown", {A::ReorderChannel{"c_none", true}}},
        {"reorder_first_up", {A::ReorderChannel{"c_a", true}}},
        {"reorder_last_down", {A::ReorderChannel{"c_b", false}}},
        {"rename_unknown_channel", {A::RenameChannel{"c_none", "x"}}},
        {"delete_unknown_channel", {A::DeleteChannel{"c_none"}}},
        {"archive_unknown", {A::ArchiveChannel{"c_none", true}}},
        {"mark_read_zero", {A::MarkRead{"c_a", "u_new", 0}}},
        {"agent_work_unknown", {A::SetAgentWork{"c_a", "m_none", sample_work(), {}}}},
        {"agent_work_on_a_person", {A::SetAgentWork{"c_a", "m_root", sample_work(), "words"}}},
        {"leave_absent", {A::LeaveCall{"c_v", "u_none"}}},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        Document doc = fixture();
        auto heads = doc.heads();
        // The action must still succeed: these refusals are silent and leave the document as it
        // was, rather than returning an error.
        MUST(apply_chat_action(doc, action));
        EXPECT_EQ(doc.pending_ops(), 0u);
        doc.commit();
        EXPECT_EQ(doc.heads(), heads);
    }
}

// Checks check_send and the write path together. A parent id absent from the target channel is
// accepted, and after the write the readers return every field as it was sent.
TEST(ApplyAction, SendWritesTheFullLayoutAndCheckSendExplainsRefusals) {
    Document doc = fixture();
    A::SendMessage send{"c_b",
                        "m_new",
                        "u_me",
                        20,
                        "hi @bot",
                        "m_elsewhere",
                        image,
                        {Mention{"u_bot", 3, 4, true}},
                        ResourceRef{"chat.channel", "c_a", "alpha", std::nullopt}};
    EXPECT_FALSE(check_send(doc, send).is_error()) << "a parent not in the channel is accepted";
    MUST(apply_chat_action(doc, ChatAction{send}));
    Message m = message(doc, "c_b", "m_new");
    EXPECT_EQ(m.text, "hi @bot");
    EXPECT_EQ(m.parent, "m_elsewhere");
    EXPECT_EQ(m.attachment, image);
    EXPECT_EQ(m.mentions, send.mentions);
    EXPECT_EQ(m.reference, send.reference);
    EXPECT_FALSE(m.edited);
    EXPECT_FALSE(m.work);
    // The raw message map shows the stored layout: pinned is left unset rather than written as
    // false, while the reactions and history lists already exist, empty.
    ObjId map = *find_message(doc, "c_b", "m_new");
    EXPECT_EQ(read_bool(doc, map, "pinned"), std::nullopt);
    EXPECT_TRUE(list_at(doc, map, "reactions"));
    EXPECT_TRUE(list_at(doc, map, "history"));

    // The same send is now refused because m_new exists; the steps below give it a fresh id and
    // move it to c_a to test the parent rule alone.
    EXPECT_TRUE(check_send(doc, send).is_error()) << "the id now exists";
    send.id = "m_other";
    send.parent = "m_reply";
    send.channel = "c_a";
    EXPECT_TRUE(check_send(doc, send).is_error()) << "replies are one level deep";
    // Pointing at the top-level m_root instead makes the same send acceptable.
    send.parent = "m_root";
    EXPECT_FALSE(check_send(doc, send).is_error());
}

// Each edit pushes the replaced text together with that edit's time. The edit at 30 records
// "root", the edit at 40 records "second", and the text ends as "third" with edited set.
TEST(ApplyAction, EditsKeepHistoryOfReplacedTexts) {
    Document doc = fixture();
    MUST(apply_chat_action(doc, ChatAction{A::EditMessage{"c_a", "m_root", "second", 30}}));
    MUST(apply_chat_action(doc, ChatAction{A::EditMessage{"c_a", "m_root", "third", 40}}));
    Message m = message(doc, "c_a", "m_root");
    EXPECT_EQ(m.text, "third");
    EXPECT_TRUE(m.edited);
    EXPECT_EQ(m.history, (std::vector<EditRecord>{{30, "root"}, {40, "second"}}));
}

// Both forks add 👍 by u_me, so after the merge the reactions list holds three entries: two 👍
// copies and one 🔥. RemoveReaction must drop both 👍 copies, leaving only the 🔥 group.
TEST(ApplyAction, RemovingAReactionRemovesEveryCopyFromConcurrentDevices) {
    Document laptop = fixture();
    Document phone = laptop.fork();
    MUST(apply_chat_action(laptop, ChatAction{A::AddReaction{"c_a", "m_root", "👍", "u_me"}}));
    MUST(apply_chat_action(phone, ChatAction{A::AddReaction{"c_a", "m_root", "👍", "u_me"}}));
    MUST(apply_chat_action(phone, ChatAction{A::AddReaction{"c_a", "m_root", "🔥", "u_me"}}));
    MUST(laptop.merge(phone));
    ObjId map = *find_message(laptop, "c_a", "m_root");
    EXPECT_EQ(laptop.length(*list_at(laptop, map, "reactions")), 3u);
    MUST(apply_chat_action(laptop, ChatAction{A::RemoveReaction{"c_a", "m_root", "👍", "u_me"}}));
    EXPECT_EQ(message(laptop, "c_a", "m_root").reactions, (std::vector<ReactionGroup>{{"🔥", {"u_me"}}}));
}

// New categories and channels take the next order in their scope. cat_2 follows cat_1 at 1, and
// c_1 and c_2 in the empty cat_2 get 0 and 1 whatever their kind.
TEST(ApplyAction, ChannelAndCategoryOrders) {
    Document doc = fixture();
    MUST(apply_chat_action(doc, ChatAction{A::CreateCategory{"ws", "cat_2", "More"}}));
    MUST(
        apply_chat_action(doc, ChatAction{A::CreateChannel{"ws", "cat_2", "c_1", "one", ChannelKind::Text}}));
    MUST(apply_chat_action(doc,
                           ChatAction{A::CreateChannel{"ws", "cat_2", "c_2", "two", ChannelKind::Voice}}));
    auto find = [&](std::string_view id) {
        for (const auto& c : read_channels(doc))
            if (c.id == id) return c;
        return Channel{};
    };
    for (const auto& c : read_categories(doc)) {
        if (c.id == "cat_2") {
            EXPECT_EQ(c.order, 1u);
        }
    }
    EXPECT_EQ(find("c_1").order, 0u);
    EXPECT_EQ(find("c_2").order, 1u);
    EXPECT_TRUE(find("c_2").is_voice);
    // Creating a voice channel also creates its roster map under the voice root key.
    EXPECT_TRUE(map_at(doc, *map_at(doc, ObjId::root(), root_key::voice), "c_2")) << "voice roster created";

    // Deleting a category moves its channels after the uncategorized ones (c_v has order 0).
    MUST(apply_chat_action(doc, ChatAction{A::DeleteCategory{"cat_1"}}));
    // The category reference is cleared to empty. c_a and c_b keep their relative order and shift
    // to 1 and 2, behind c_v.
    EXPECT_EQ(find("c_a").category, "");
    EXPECT_EQ(find("c_a").order, 1u);
    EXPECT_EQ(find("c_b").order, 2u);
    EXPECT_FALSE(map_at(doc, *map_at(doc, ObjId::root(), root_key::categories), "cat_1"));

    // Moving c_b up swaps its order with c_a, the channel just before it among the uncategorized
    // ones.
    MUST(apply_chat_action(doc, ChatAction{A::ReorderChannel{"c_b", true}}));
    EXPECT_EQ(find("c_b").order, 1u);
    EXPECT_EQ(find("c_a").order, 2u);

    // A stored order at the top of u32 does not wrap to 0 for the next channel.
    put_int(doc, *map_at(doc, *map_at(doc, ObjId::root(), root_key::channels), "c_1"), "order",
            std::int64_t{1} << 40);
    // With c_1 stored at 2^40, the next order is clamped to 0xFFFFFFFF rather than cut down to the
    // low 32 bits.
    EXPECT_EQ(next_channel_order(doc, "ws", "cat_2"), 0xFFFFFFFFu);
}

// Deleting c_a removes its messages and its channel draft. The read marker kept per user and the
// draft under the thread_draft_key for m_root survive.
TEST(ApplyAction, DeleteChannelRemovesItsEntriesButKeepsMarkersAndThreadDrafts) {
    Document doc = fixture();
    MUST(set_draft(doc, "c_a", "draft"));
    MUST(set_draft(doc, thread_draft_key("c_a", "m_root"), "thread draft"));
    MUST(apply_chat_action(doc, ChatAction{A::MarkRead{"c_a", "u_me", 1}}));
    MUST(apply_chat_action(doc, ChatAction{A::DeleteChannel{"c_a"}}));
    EXPECT_TRUE(read_messages(doc, "c_a").empty());
    EXPECT_EQ(read_draft(doc, "c_a"), "");
    EXPECT_EQ(read_draft(doc, thread_draft_key("c_a", "m_root")), "thread draft");
    EXPECT_EQ(read_int(doc, *map_at(doc, *map_at(doc, ObjId::root(), root_key::read), "u_me"), "c_a"), 1);
}

TEST(ApplyAction, ReadMarkerOnlyMovesForward) {
    Document doc = fixture();
    // Reads u_me's marker for c_a through the read root map; it dereferences both lookups, so it
    // is only called after a MarkRead has run.
    auto marker = [&] {
        return read_int(doc, *map_at(doc, *map_at(doc, ObjId::root(), root_key::read), "u_me"), "c_a");
    };
    // Each step applies one mark-read; the marker is what it reads afterwards.
    struct Step {
        std::int64_t count;
        std::int64_t marker;
    };
    // Marking 2 sets the marker to 2. Counts 1, 0 and -5 are not above it and leave it there, 3
    // raises it to 3, and the final 2 is ignored.
    const Step steps[] = {{2, 2}, {1, 2}, {0, 2}, {-5, 2}, {3, 3}, {2, 3}};
    for (const Step& step : steps) {
        MUST(apply_chat_action(doc, ChatAction{A::MarkRead{"c_a", "u_me", step.count}}));
        EXPECT_EQ(marker(), step.marker) << "after marking " << step.count;
    }
}

// SetAgentWork stores the work and uses the say text only while the message text is empty, so a
// second call with other words keeps "On it.". Say text longer than a send allows (65537
// characters here) is dropped, and work aimed at m_root, a person's message, is not stored.
TEST(ApplyAction, AgentWorkAndSayGoOnlyOntoAgentMessages) {
    Document doc = fixture();
    MUST(apply_chat_action(doc, ChatAction{A::SetAgentWork{"c_a", "m_bot", sample_work(), "On it."}}));
    Message bot = message(doc, "c_a", "m_bot");
    EXPECT_EQ(bot.work, sample_work());
    EXPECT_EQ(bot.text, "On it.");
    MUST(apply_chat_action(doc, ChatAction{A::SetAgentWork{"c_a", "m_bot", sample_work(), "Other words"}}));
    EXPECT_EQ(message(doc, "c_a", "m_bot").text, "On it.") << "existing text is kept";

    MUST(
        apply_chat_action(doc, ChatAction{A::SendMessage{"c_a", "m_bot2", "u_bot", 13, "", {}, {}, {}, {}}}));
    MUST(apply_chat_action(
        doc, ChatAction{A::SetAgentWork{"c_a", "m_bot2", sample_work(), std::string(65537, 'a')}}));
    EXPECT_EQ(message(doc, "c_a", "m_bot2").text, "") << "say obeys the length limit of sent messages";

    MUST(apply_chat_action(doc, ChatAction{A::SetAgentWork{"c_a", "m_root", sample_work(), "x"}}));
    EXPECT_FALSE(message(doc, "c_a", "m_root").work);
}

// Joining while already on the roster keeps the flags and the ticket. Leaving and joining again
// starts a fresh entry with every flag false and no ticket.
TEST(ApplyAction, CallRosterVariants) {
    Document doc = fixture();
    MUST(apply_chat_action(doc, ChatAction{A::JoinCall{"c_v", "u_me"}}));
    // The single true flag in this call is what roster[0].muted reads back as true below.
    MUST(apply_chat_action(doc, ChatAction{A::SetCallState{"c_v", "u_me", false, true, false, false}}));
    MUST(apply_chat_action(doc, ChatAction{A::SetCallTicket{"c_v", "u_me", "t1"}}));
    MUST(apply_chat_action(doc, ChatAction{A::JoinCall{"c_v", "u_me"}}));
    auto roster = read_voice_participants(doc, "c_v");
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_TRUE(roster[0].muted) << "joining again keeps the flags";
    EXPECT_EQ(roster[0].ticket, "t1");

    MUST(apply_chat_action(doc, ChatAction{A::LeaveCall{"c_v", "u_me"}}));
    MUST(apply_chat_action(doc, ChatAction{A::JoinCall{"c_v", "u_me"}}));
    roster = read_voice_participants(doc, "c_v");
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_EQ(roster[0], (VoiceParticipant{"u_me", std::nullopt, false, false, false, false, false}));

    // The call variants create a roster under any channel id they name.
    MUST(apply_chat_action(doc, ChatAction{A::SetScreenShare{"c_unknown", "u_me", true}}));
    // c_unknown was never created as a channel, yet its roster now holds u_me with sharing set.
    EXPECT_TRUE(read_voice_participants(doc, "c_unknown")[0].sharing);
}

}  // namespace
}  // namespace orvu::chat
