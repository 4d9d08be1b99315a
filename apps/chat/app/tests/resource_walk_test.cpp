// Walks the demo's whole resource tree: every address resolves, and every action of every
// resource, run once on a fresh demo document, is accepted and does what its label says.
// A resource kind or action the table does not know fails the walk, so the table grows
// with the tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/resources/resource_address.hpp"

namespace {

namespace oc = orvu::chat;
using orvu_actions::ActionArgs;
using orvu_actions::Resource;

// Builds the base app and syncs it once with an empty context, so the document and view hold the
// demo.
std::unique_ptr<chat::ChatApp> demo_app() {
    auto app = chat::ChatApp::create_base();
    orvu_ui::SyncContext context{orvu_ui::Instant{}, nullptr, nullptr, nullptr};
    app->sync(context);
    return app;
}

// The demo seeds some ids at random; every run starts from a fork of this one document, so
// the walked addresses exist in each.
automerge::Document& demo_document() {
    // Built once per process. Every fresh_demo forks this document, so an address collected from
    // one app resolves in all the others.
    static auto app = demo_app();
    return *app->document();
}

// Replaces the new app's document with a fork of the shared one, then refreshes so the view and
// snapshot follow the replaced document.
std::unique_ptr<chat::ChatApp> fresh_demo() {
    auto app = demo_app();
    *app->document() = demo_document().fork();
    app->refresh();
    return app;
}

// What one action is expected to do to a fresh demo, checked after it ran.
struct Effect {
    std::string argument;                // for actions that take text
    std::optional<std::string> refusal;  // the error text when the action is refused by design
    // Given the id parsed from the address, returns true when the action's effect shows in the
    // app.
    std::function<bool(chat::ChatApp& app, const std::string& id)> holds;
};

// Searches every channel. The static vector keeps the returned message alive until the next call.
// If an id is met twice, the first match is returned.
const oc::Message* message_in(chat::ChatApp& app, const std::string& id) {
    static std::vector<oc::Message> found;
    found.clear();
    for (const auto& c : oc::read_channels(*app.document()))
        for (auto& m : oc::read_messages(*app.document(), c.id))
            if (m.id == id) found.push_back(m);
    return found.empty() ? nullptr : &found.front();
}

// Each call re-reads the document into static storage, so calling it twice in one expression reads
// twice.
const oc::Channel* channel_in(chat::ChatApp& app, const std::string& id) {
    static std::vector<oc::Channel> channels;
    channels = oc::read_channels(*app.document());
    for (const auto& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

// Same static-storage pattern as channel_in, for categories.
const oc::Category* category_in(chat::ChatApp& app, const std::string& id) {
    static std::vector<oc::Category> categories;
    categories = oc::read_categories(*app.document());
    for (const auto& c : categories)
        if (c.id == id) return &c;
    return nullptr;
}

// The id is "message:emoji", split at the first colon. mine stays false when no group has the
// emoji, so a removal holds once the group is gone. A missing message is always false.
bool reacted(chat::ChatApp& app, const std::string& id, bool expected) {
    auto colon = id.find(':');
    const oc::Message* m = message_in(app, id.substr(0, colon));
    std::string emoji = id.substr(colon + 1);
    bool mine = false;
    if (m)
        for (const auto& g : m->reactions)
            if (g.emoji == emoji) mine = std::find(g.users.begin(), g.users.end(), "u_me") != g.users.end();
    return m && mine == expected;
}

// Keyed by resource kind and action id. Every refusal is empty, so each action must be accepted.
// Text arguments exercise trimming (" walked " must become "walked"). Attach must be pending
// without adding a message, compared against the shared document. The react argument is appended
// to the message id to form a reaction id.
const std::map<std::pair<std::string, std::string>, Effect>& effects() {
    using App = chat::ChatApp;
    static const std::map<std::pair<std::string, std::string>, Effect> table = {
        {{"chat.workspace", "open"},
         {{}, {}, [](App& a, auto& id) { return a.view().selected_workspace == id; }}},
        {{"chat.workspace", "new-channel"},
         {"walked",
          {},
          [](App& a, auto& id) {
              auto cs = oc::read_channels(*a.document());
              return std::any_of(cs.begin(), cs.end(), [&](auto& c) {
                  return c.name == "walked" && c.workspace == id && !c.is_voice;
              });
          }}},
        {{"chat.workspace", "new-category"},
         {"walked",
          {},
          [](App& a, auto& id) {
              auto cs = oc::read_categories(*a.document());
              return std::any_of(cs.begin(), cs.end(),
                                 [&](auto& c) { return c.name == "walked" && c.workspace == id; });
          }}},
        {{"chat.channel", "open"},
         {{}, {}, [](App& a, auto& id) { return a.view().selected_channel == id; }}},
        {{"chat.channel", "post"},
         {"walked by",
          {},
          [](App& a, auto& id) {
              auto ms = oc::read_messages(*a.document(), id);
              return !ms.empty() && ms.back().text == "walked by" && ms.back().author == "u_me";
          }}},
        {{"chat.channel", "attach"},
         {"/var/workspace/report.pdf",
          {},
          [](App& a, auto& id) {
              // Accepted: the file is read on a worker, nothing is sent before it reports.
              return a.view().pending_import && a.view().pending_import->channel == id &&
                     oc::read_messages(*a.document(), id).size() ==
                         oc::read_messages(demo_document(), id).size();
          }}},
        {{"chat.channel", "rename"},
         {" walked ",
          {},
          [](App& a, auto& id) { return channel_in(a, id) && channel_in(a, id)->name == "walked"; }}},
        {{"chat.channel", "archive"},
         {{}, {}, [](App& a, auto& id) { return channel_in(a, id) && channel_in(a, id)->archived; }}},
        {{"chat.channel", "mark-read"},
         {{},
          {},
          [](App& a, auto& id) {
              // Read means the read position for u_me equals the channel's top-level message
              // count.
              return oc::read_position(*a.document(), id, "u_me") == oc::top_level_count(*a.document(), id);
          }}},
        {{"chat.channel", "delete"}, {{}, {}, [](App& a, auto& id) { return !channel_in(a, id); }}},
        {{"chat.call", "open"}, {{}, {}, [](App& a, auto& id) { return a.view().selected_channel == id; }}},
        {{"chat.call", "join"},
         {{},
          {},
          [](App& a, auto& id) {
              auto roster = oc::read_voice_participants(*a.document(), id);
              return a.view().call.in_call && a.view().call.channel == id &&
                     std::any_of(roster.begin(), roster.end(), [](auto& p) { return p.user == "u_me"; });
          }}},
        {{"chat.category", "open"},
         {{},
          {},
          [](App& a, auto& id) {
              auto* c = category_in(a, id);
              return c && a.view().selected_workspace == c->workspace;
          }}},
        {{"chat.category", "rename"},
         {"walked",
          {},
          [](App& a, auto& id) { return category_in(a, id) && category_in(a, id)->name == "walked"; }}},
        {{"chat.category", "collapse"},
         {{}, {}, [](App& a, auto& id) { return category_in(a, id) && category_in(a, id)->collapsed; }}},
        {{"chat.category", "delete"}, {{}, {}, [](App& a, auto& id) { return !category_in(a, id); }}},
        {{"chat.person", "open"}, {{}, {}, [](App& a, auto& id) { return a.view().selected_person == id; }}},
        {{"chat.message", "open"}, {{}, {}, [](App& a, auto& id) { return a.view().reveal_message == id; }}},
        {{"chat.message", "edit"},
         {"walked edit",
          {},
          [](App& a, auto& id) { return message_in(a, id) && message_in(a, id)->text == "walked edit"; }}},
        {{"chat.message", "react"},
         {"🧪", {}, [](App& a, auto& id) { return reacted(a, id + ":🧪", true); }}},
        {{"chat.message", "pin"},
         {{}, {}, [](App& a, auto& id) { return message_in(a, id) && message_in(a, id)->pinned; }}},
        {{"chat.message", "unpin"},
         {{}, {}, [](App& a, auto& id) { return message_in(a, id) && !message_in(a, id)->pinned; }}},
        {{"chat.message", "delete"}, {{}, {}, [](App& a, auto& id) { return !message_in(a, id); }}},
        {{"chat.attachment", "open-message"},
         {{}, {}, [](App& a, auto& id) { return a.view().reveal_message == id; }}},
        {{"chat.reaction", "open-message"},
         {{}, {}, [](App& a, auto& id) { return a.view().reveal_message == id.substr(0, id.find(':')); }}},
        {{"chat.reaction", "remove"}, {{}, {}, [](App& a, auto& id) { return reacted(a, id, false); }}},
        {{"chat.reaction", "add"}, {{}, {}, [](App& a, auto& id) { return reacted(a, id, true); }}},
    };
    // A function-local static is built on the first call and shared by every lookup.
    return table;
}

// Adds the address, then its children depth first, so parents come before their children.
void collect(const Resource& r, std::vector<std::string>& out) {
    out.push_back(r.address());
    for (const auto& c : r.children()) collect(c, out);
}

// Collects every address, runs each action once on its own fresh app, and checks the matching row
// of the table.
TEST(ResourceWalk, EveryActionOfTheDemoTreeDoesWhatItsLabelSays) {
    auto base = fresh_demo();
    std::vector<std::string> addresses;
    for (const auto& root : base->resource_roots()) collect(root, addresses);
    // Also collects each message's subtree by resolving its address directly, so an address
    // already reached from the roots is walked again.
    for (const auto& c : oc::read_channels(*base->document()))
        for (const auto& m : oc::read_messages(*base->document(), c.id))
            if (auto r = base->resolve_resource("chat.message:" + m.id)) collect(*r, addresses);

    std::set<std::pair<std::string, std::string>> walked;
    size_t runs = 0;
    for (const std::string& address : addresses) {
        // Resolved on base, which is never changed, because actions run on separate apps.
        auto resource = base->resolve_resource(address);
        ASSERT_TRUE(resource) << address << " does not resolve";
        EXPECT_EQ(resource->address(), address);
        // The parsed id is what the holds predicates receive.
        auto parsed = oc::parse_resource_address(address);
        ASSERT_TRUE(parsed);
        for (const auto& spec : resource->actions()) {
            auto key = std::make_pair(resource->kind(), spec.id());
            auto row = effects().find(key);
            // A (kind, action) pair missing from the table fails here, so the table must grow with
            // the tree.
            ASSERT_NE(row, effects().end()) << "no expected effect for " << key.first << " / " << key.second;
            walked.insert(key);
            const Effect& effect = row->second;

            // A fresh app per action, so a deletion or rename cannot hide another action's effect.
            auto app = fresh_demo();
            auto fresh = app->resolve_resource(address);
            ASSERT_TRUE(fresh) << address;
            const auto* action = fresh->action(spec.id());
            ASSERT_NE(action, nullptr) << address << " " << spec.id();
            // Only text-taking actions receive the table's argument.
            auto encoded = action->takes_text() ? action->invoke(ActionArgs::with_text(effect.argument))
                                                : action->invoke();
            ASSERT_FALSE(encoded.is_error()) << address << " " << spec.id() << ": " << encoded.error().text();
            auto error = app->run_encoded(encoded.value());
            // An empty refusal means the action must come back with no error.
            EXPECT_EQ(error, effect.refusal) << address << " " << spec.id();
            // Refreshes before the predicate, which reads the view and the document.
            app->refresh();
            EXPECT_TRUE(effect.holds(*app, parsed->id)) << address << " " << spec.label() << " did not";
            ++runs;
        }
    }
    // Guards against a tree that silently shrinks.
    EXPECT_GT(runs, 150u);
    // Every row of the table was met at least once except states the demo does not start in.
    for (const auto& [key, effect] : effects()) {
        // Unpin is the only row allowed to go unwalked.
        bool absent_in_demo = key == std::make_pair(std::string("chat.message"), std::string("unpin"));
        EXPECT_TRUE(walked.contains(key) || absent_in_demo)
            << key.first << " / " << key.second << " never walked";
    }
}

}  // namespace
