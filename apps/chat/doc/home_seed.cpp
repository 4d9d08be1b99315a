#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace orvu::chat {

Result<void> seed_home(Document& doc, const Person& local) {
    if (is_seeded(doc)) return {};
    put_bool(doc, ObjId::root(), root_key::seeded, true);
    TRY(ensure_root_containers(doc));
    // The local user's read markers get their map now, not at the first mark-read, when two
    // devices of the same person could each create one and lose the other's markers.
    ObjId read = TRY(ensure_map(doc, ObjId::root(), root_key::read));
    TRY(ensure_map(doc, read, local.id));
    TRY(put_person(doc, local.id, local.name, local.initials, 0, PersonStatus::Online));
    TRY(put_workspace(doc, home_workspace_id, "My Workspace", "MW", 0, 0));
    TRY(put_category(doc, "cat_home_text", home_workspace_id, "Channels", 0));
    TRY(put_category(doc, "cat_home_voice", home_workspace_id, "Voice", 1));
    TRY(put_channel(doc, "c_general", home_workspace_id, "cat_home_text", "general", "", ChannelKind::Text,
                    0));
    TRY(put_channel(doc, "c_lounge", home_workspace_id, "cat_home_voice", "Lounge", "", ChannelKind::Voice,
                    0));
    return {};
}

}  // namespace orvu::chat
