/*
 * Unit tests for the action layer: the registry and executor, ActionSpec construction and
 * invocation, Resource trees, context enrichment, and label derivation from JSON. A small
 * "test.put" decoder drives the executor. Its payloads "bad" and "fail" force a decode error and
 * an apply error, so each error code can be checked. After every refused action, the executor test
 * checks that the document's heads are unchanged.
 */
#include <gtest/gtest.h>

#include "automerge/document.hpp"
#include "orvu_actions.hpp"

namespace {

using orvu_actions::ActionArgs;
using orvu_actions::ActionContext;
using orvu_actions::ActionError;
using orvu_actions::ActionRegistry;
using orvu_actions::ActionSpec;
using orvu_actions::ApplyStep;
using orvu_actions::EncodedAction;
using orvu_actions::OperationType;
using orvu_actions::Resource;

// A decoder for "test.put": the payload is a key; applying it writes true under that key.
orvu_actions::Result<ApplyStep> decode_put(std::string_view, std::string_view payload) {
    // A decode failure, so the registry must rewrite it to Decode and fill in the kind left empty
    // here.
    if (payload.empty() || payload == "bad") return ActionError{ActionError::Code::Decode, {}, "not a key"};
    std::string key(payload);
    return ApplyStep([key](automerge::Document& doc) -> orvu_actions::Result<void> {
        // Decoding "fail" succeeds and the refusal only comes when the step runs, which exercises
        // the Apply path.
        if (key == "fail") return ActionError{ActionError::Code::Apply, {}, "refused"};
        auto put = doc.put(automerge::ObjId::root(), key, automerge::ScalarValue(true));
        if (put.is_error()) return ActionError{ActionError::Code::Apply, {}, put.error().message};
        return {};
    });
}

TEST(ActionRegistry, RegistersEachKindOnce) {
    ActionRegistry registry;
    EXPECT_TRUE(registry.register_kind("test.put", decode_put).has_value());
    auto twice = registry.register_kind("test.put", decode_put);
    ASSERT_TRUE(twice.is_error());
    EXPECT_EQ(twice.error().code, ActionError::Code::DuplicateKind);
    EXPECT_TRUE(registry.contains("test.put"));
    EXPECT_FALSE(registry.contains("test.other"));
}

TEST(Executor, AppliesThroughTheRegisteredDecoderAndKeepsErrorsApart) {
    ActionRegistry registry;
    ASSERT_TRUE(registry.register_kind("test.put", decode_put).has_value());
    automerge::Document doc;

    // The EncodedAction has no operation type here, and dispatch only accepts Plain actions, so
    // this write of key "hello" relies on Plain being the default.
    EXPECT_TRUE(orvu_actions::executor::dispatch_by(registry, doc, {"test.put", "hello"}).has_value());
    ASSERT_TRUE(doc.get(automerge::ObjId::root(), "hello").has_value());
    // Committing here means the heads recorded inside the loop already include the "hello" write.
    doc.commit();

    const struct {
        const char* name;
        EncodedAction action;
        ActionError::Code code;
    } cases[] = {
        {"unknown_kind", {"test.nope", "x"}, ActionError::Code::UnknownKind},
        {"bad_payload", {"test.put", "bad"}, ActionError::Code::Decode},
        {"apply_failure", {"test.put", "fail"}, ActionError::Code::Apply},
        {"operation_not_applied", {"test.put", "view", OperationType::View}, ActionError::Code::NotAnAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto heads = doc.heads();
        auto result = orvu_actions::executor::dispatch_by_with_context(registry, doc, c.action, {});
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().code, c.code);
        // decode_put never sets a kind, so this passes only because the registry and executor fill
        // it in.
        EXPECT_EQ(result.error().kind, c.action.kind) << "errors name the kind";
        // The test expects a commit with nothing pending to leave the heads as they were, so any
        // stray write by a refused action would show up here.
        doc.commit();
        EXPECT_EQ(doc.heads(), heads) << "a refused action changes nothing";
    }
    // The View case is refused before decoding, so the key "view" is never written.
    EXPECT_FALSE(doc.get(automerge::ObjId::root(), "view").has_value());
}

TEST(ActionSpec, ReadyAndTextActionsInvoke) {
    auto ready = ActionSpec::ready_action("pin", "Pin message", {"chat.action", "{\"PinMessage\":{}}"});
    EXPECT_EQ(ready.operation_type(), OperationType::Plain);
    EXPECT_FALSE(ready.takes_text());
    // A ready action carries a fixed encoded value, so invoke needs no arguments.
    EXPECT_EQ(ready.invoke().value().json, "{\"PinMessage\":{}}");

    auto open = ActionSpec::ready_operation("open", "Open", {"chat.operation", "{\"OpenChannel\":{}}"});
    EXPECT_EQ(open.operation_type(), OperationType::View);
    // The operation type set by ready_operation travels on the produced EncodedAction, not only on
    // the spec.
    EXPECT_EQ(open.invoke().value().operation_type, OperationType::View) << "the value carries its type";

    auto rename = ActionSpec::text_action(
        "rename", "Rename channel", "Name", "channel name…", [](std::string_view text) {
            return EncodedAction{"chat.action", "rename:" + std::string(text)};
        });
    EXPECT_TRUE(rename.takes_text());
    EXPECT_EQ(rename.argument_label(), "Name");
    EXPECT_EQ(rename.placeholder(), "channel name…");
    EXPECT_EQ(rename.invoke(ActionArgs::with_text("ops")).value().json, "rename:ops");
    // A text action invoked without text fails with MissingArgument instead of calling the
    // encoder.
    auto missing = rename.invoke();
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().code, ActionError::Code::MissingArgument);

    // An encoder may refuse its text; the refusal reaches the caller unchanged.
    auto refusing = ActionSpec::text_action(
        "rename", "Rename channel", "Name", "channel name…",
        [](std::string_view text) -> orvu_actions::Result<EncodedAction> {
            if (text.empty())
                return ActionError{ActionError::Code::InvalidArgument, "chat.action", "blank name"};
            return EncodedAction{"chat.action", std::string(text)};
        });
    auto refused = refusing.invoke(ActionArgs::with_text(""));
    ASSERT_TRUE(refused.is_error());
    // The whole error, with its code, kind and message, must match what the encoder returned.
    EXPECT_EQ(refused.error(),
              (ActionError{ActionError::Code::InvalidArgument, "chat.action", "blank name"}));
    EXPECT_EQ(refusing.invoke(ActionArgs::with_text("ops")).value().json, "ops");

    auto attach = ActionSpec::text_action(
        "attach", "Attach file", "File path", "/var/workspace/report.pdf",
        [](std::string_view path) {
            // The encoder stamps the Effect type on its result through enforce_operation_type, and
            // the spec is declared with the same type.
            return orvu_actions::resource::enforce_operation_type({"chat.operation", std::string(path)},
                                                                  OperationType::Effect);
        },
        OperationType::Effect);
    EXPECT_EQ(attach.invoke(ActionArgs::with_text("/x")).value().operation_type, OperationType::Effect);

    EXPECT_FALSE(ready.is_destructive());
    auto marked = ready.destructive();
    EXPECT_TRUE(marked.is_destructive());
    // destructive() leaves the original spec unmarked.
    EXPECT_FALSE(ready.is_destructive()) << "destructive() returns a marked copy";
}

TEST(Resource, KeepsActionsAndChildrenInCallOrder) {
    Resource channel("chat.channel:c_1", "chat.channel", "# general");
    channel.with_action(ActionSpec::ready_operation("open", "Open conversation", {"chat.operation", "{}"}))
        .with_action(ActionSpec::ready_action("delete", "Delete channel", {"chat.action", "{}"}))
        .with_child(Resource("chat.call:c_1", "chat.call", "Call: # general"));
    // Actions keep the order in which with_action was called, and children the order of
    // with_child.
    ASSERT_EQ(channel.actions().size(), 2u);
    EXPECT_EQ(channel.actions()[0].id(), "open");
    EXPECT_EQ(channel.actions()[1].id(), "delete");
    ASSERT_NE(channel.action("delete"), nullptr);
    // Looking up an id that is not present yields a null pointer rather than an error.
    EXPECT_EQ(channel.action("nope"), nullptr);
    ASSERT_EQ(channel.children().size(), 1u);
    EXPECT_EQ(channel.children()[0].kind(), "chat.call");
}

TEST(ActionContext, EnrichedByFillsOnlyEmptyFields) {
    ActionContext mine{"", "", "Send message", "chat.message:m_1", "Message"};
    ActionContext defaults{"org.orvu.Chat", "Chat", "Update", "x", "y"};
    // Only the two empty fields take their values from defaults; the non-empty label "Send
    // message" beats the default "Update", and the two non-empty ids are kept.
    EXPECT_EQ(mine.enriched_by(defaults),
              (ActionContext{"org.orvu.Chat", "Chat", "Send message", "chat.message:m_1", "Message"}));
}

TEST(HumanizeIdentifier, TurnsVariantNamesIntoLabels) {
    const struct {
        const char* json;
        const char* want;
    } cases[] = {
        {R"({"SendMessage":{"channel":"c"}})", "Send message"},
        {R"({"MarkRead":{}})", "Mark read"},
        {R"("SetCallTicket")", "Set call ticket"},
        {R"("send_message")", "Send message"},
        {R"({"A":1,"B":2})", "Update"},
        {R"({})", "Update"},
        {R"(42)", "Update"},
        {R"(["SendMessage"])", "Update"},
        {R"(null)", "Update"},
        {R"({"SendMessage":)", "Update"},
        {"", "Update"},
        {R"("")", "Update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(orvu_actions::context::humanize_identifier(c.json), c.want);
    }
    // 100000 nested arrays go past the reader's 128-level limit, so the parse stops early instead
    // of recursing all the way down.
    std::string deep(100000, '[');
    EXPECT_EQ(orvu_actions::context::humanize_identifier(deep), "Update")
        << "deep nesting is refused, not recursed";
}

}  // namespace
