/*
 * Describes a chat action for dispatch reports: std::visit hands each alternative of the action's
 * variant to its describe overload, which gives a label in words, the kind of resource acted on
 * and that resource's id. chat_action_context adds the application's id and name, turns kind and
 * id into a resource address, and names the target by its id, or by the fixed word "Message" for
 * messages.
 */
#include "apps/chat/resources/action_context.hpp"

#include "apps/chat/resources/resource_address.hpp"

namespace orvu::chat {

namespace {

// Label, resource kind and id of one action, before kind and id become an address.
struct Described {
    std::string label;
    ResourceKind kind;
    std::string id;
};

using A = ChatAction;
using K = ResourceKind;

Described describe(const A::SendMessage& a) {
    return {"Send message", K::Message, a.id};
}
Described describe(const A::EditMessage& a) {
    return {"Edit message", K::Message, a.id};
}
Described describe(const A::DeleteMessage& a) {
    return {"Delete message", K::Message, a.id};
}
// Reactions, pins and agent work act on the message itself, found by its msg id, not on a reaction
// resource.
Described describe(const A::AddReaction& a) {
    return {"Add reaction", K::Message, a.msg};
}
Described describe(const A::RemoveReaction& a) {
    return {"Remove reaction", K::Message, a.msg};
}
Described describe(const A::PinMessage& a) {
    return {a.pinned ? "Pin message" : "Unpin message", K::Message, a.msg};
}
Described describe(const A::CreateChannel& a) {
    return {"Create channel", K::Channel, a.id};
}
Described describe(const A::CreateCategory& a) {
    return {"Create category", K::Category, a.id};
}
Described describe(const A::RenameCategory& a) {
    return {"Rename category", K::Category, a.id};
}
Described describe(const A::DeleteCategory& a) {
    return {"Delete category", K::Category, a.id};
}
Described describe(const A::SetCategoryCollapsed& a) {
    return {a.collapsed ? "Collapse category" : "Expand category", K::Category, a.id};
}
Described describe(const A::ReorderChannel& a) {
    return {a.up ? "Move channel up" : "Move channel down", K::Channel, a.id};
}
Described describe(const A::RenameChannel& a) {
    return {"Rename channel", K::Channel, a.id};
}
Described describe(const A::DeleteChannel& a) {
    return {"Delete channel", K::Channel, a.id};
}
Described describe(const A::ArchiveChannel& a) {
    return {a.archived ? "Archive channel" : "Unarchive channel", K::Channel, a.id};
}
Described describe(const A::MarkRead& a) {
    return {"Mark channel read", K::Channel, a.channel};
}
Described describe(const A::SetAgentWork& a) {
    return {"Update agent work", K::Message, a.msg};
}
// Call actions address the call by its channel id, the same id a call resource's address uses in
// the resource tree.
Described describe(const A::JoinCall& a) {
    return {"Join call", K::Call, a.channel};
}
Described describe(const A::LeaveCall& a) {
    return {"Leave call", K::Call, a.channel};
}
Described describe(const A::SetCallState& a) {
    return {"Update call state", K::Call, a.channel};
}
Described describe(const A::SetScreenShare& a) {
    return {a.sharing ? "Start presenting" : "Stop presenting", K::Call, a.channel};
}
Described describe(const A::SetCallTicket& a) {
    return {"Update call connection", K::Call, a.channel};
}

}  // namespace

orvu_actions::ActionContext chat_action_context(const ChatAction& action) {
    // The generic lambda needs a describe overload for every alternative, so an action added to
    // the variant without one fails to compile.
    Described d = std::visit([](const auto& v) { return describe(v); }, action.variant);
    orvu_actions::ActionContext context;
    context.application_id = context_application_id;
    context.application_name = context_application_name;
    context.label = std::move(d.label);
    context.target_address = resource_address(d.kind, d.id);
    // For SendMessage with id m_1 the address is chat.message:m_1 and the name just "Message"; for
    // DeleteChannel of c_general both the address and the name carry c_general.
    context.target_name = d.kind == K::Message ? std::string("Message") : d.id;
    return context;
}

}  // namespace orvu::chat
