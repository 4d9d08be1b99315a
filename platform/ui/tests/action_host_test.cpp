/*
 * Checks how `ActionHost` turns encoded actions into document changes, handler calls and reports.
 * A registered "test.set" kind decodes into a step that writes one key. The tests then check
 * committed heads, the context defaults, the error codes and the bounded report log. A second test
 * shows that operations go to `on_operation` and never touch the document.
 */
#include <gtest/gtest.h>

#include "automerge/document.hpp"
#include "orvu_ui/action_host.hpp"

namespace {

using orvu_actions::ActionContext;
using orvu_actions::ActionError;
using orvu_actions::ApplyStep;
using orvu_actions::EncodedAction;

// "test.set": the payload is a key to set to true; "missing" names nothing and changes nothing.
orvu_actions::Result<ApplyStep> decode_set(std::string_view, std::string_view payload) {
    // "{" stands for a payload that cannot be decoded, and so yields a Decode error.
    if (payload == "{") return ActionError{ActionError::Code::Decode, {}, "expected a key"};
    std::string key(payload);
    return ApplyStep([key](automerge::Document& doc) -> orvu_actions::Result<void> {
        // A step can succeed without writing anything, which shows up as a report with
        // `changed_document()` false.
        if (key == "missing") return {};
        (void)doc.put(automerge::ObjId::root(), key, automerge::ScalarValue(true));
        return {};
    });
}

TEST(ActionHost, DispatchesCommitsAndReports) {
    orvu_ui::App app("test.app");
    ASSERT_TRUE(app.action_registry_mut().register_kind("test.set", decode_set).has_value());
    automerge::Document doc;
    (void)doc.put(automerge::ObjId::root(), "draft", automerge::ScalarValue(std::string("typing…")));
    // These are the host's default context fields; empty fields in a per-call context are filled
    // from here.
    orvu_ui::ActionHost host(app.action_registry(), doc, ActionContext{"org.test", "Test", "", "", ""});
    std::vector<std::string> seen;
    host.on_report = [&](const orvu_actions::DispatchReport& r) { seen.push_back(r.context.label); };

    ASSERT_TRUE(
        host.dispatch_with_context({"test.set", "pinned"}, {"", "", "Pin it", "x:1", "X"}).has_value());
    const auto& pin = host.reports().back();
    EXPECT_TRUE(pin.changed_document());
    EXPECT_EQ(pin.context, (ActionContext{"org.test", "Test", "Pin it", "x:1", "X"}))
        << "defaults fill the gaps";
    // The draft edit left uncommitted above is still zero pending afterwards, so the dispatch
    // commit takes everything pending with it.
    EXPECT_EQ(doc.pending_ops(), 0u) << "the action is committed as its own change";
    EXPECT_EQ(doc.heads(), pin.heads_after);

    ASSERT_TRUE(host.dispatch({"test.set", "missing"}).has_value());
    EXPECT_FALSE(host.reports().back().changed_document()) << "an action on something absent changes nothing";

    auto bad = host.dispatch({"test.set", "{"});
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error().code, ActionError::Code::Decode);
    ASSERT_TRUE(host.reports().back().error.has_value());
    EXPECT_FALSE(host.reports().back().changed_document());

    auto unknown = host.dispatch({"test.other", "x"});
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().code, ActionError::Code::UnknownKind);
    // Every dispatch reports, including decode failures and unknown kinds. When neither the call
    // nor the defaults give a label, the host supplies "Update".
    EXPECT_EQ(seen, (std::vector<std::string>{"Pin it", "Update", "Update", "Update"}));
}

TEST(ActionHost, OperationsGoToTheHandlerNotTheDocument) {
    orvu_ui::App app("test.app");
    automerge::Document doc;
    orvu_ui::ActionHost host(app.action_registry(), doc, {});
    // Tags the encoded action as a View operation so the host routes it to the operation handler
    // rather than the registry.
    auto view = orvu_actions::resource::enforce_operation_type({"chat.operation", "{\"OpenChannel\":{}}"},
                                                               orvu_actions::OperationType::View);
    auto unhandled = host.dispatch(view);
    // With no `on_operation` set, an operation fails instead of being dropped.
    ASSERT_TRUE(unhandled.is_error()) << "nobody handles it yet";
    std::vector<std::string> seen;
    host.on_operation = [&](const EncodedAction& op) {
        seen.push_back(op.json);
        // A failed outcome's text becomes the dispatch error's message.
        if (op.json == "bad") return orvu_ui::OperationOutcome::failed("No such file");
        return orvu_ui::OperationOutcome::done();
    };
    EXPECT_TRUE(host.dispatch(view).has_value());
    auto failed = host.dispatch(orvu_actions::resource::enforce_operation_type(
        {"chat.operation", "bad"}, orvu_actions::OperationType::Effect));
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "No such file");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(doc.heads().empty()) << "operations never write the document";
}

TEST(ActionHost, KeepsABoundedReportLog) {
    orvu_ui::App app("test.app");
    ASSERT_TRUE(app.action_registry_mut().register_kind("test.set", decode_set).has_value());
    automerge::Document doc;
    orvu_ui::ActionHost host(app.action_registry(), doc, {});
    // After 100 dispatches only the newest 64 reports remain; the oldest are dropped first, so the
    // last is still "k99".
    for (int i = 0; i < 100; ++i) (void)host.dispatch({"test.set", "k" + std::to_string(i)});
    EXPECT_EQ(host.reports().size(), 64u);
    EXPECT_EQ(host.reports().back().action.json, "k99");
}

}  // namespace
