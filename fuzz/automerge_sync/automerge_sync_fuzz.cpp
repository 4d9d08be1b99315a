// Feeds arbitrary bytes to the sync layer as a message from a peer and as a stored sync
// state. A message that decodes must encode back to an equal message; whatever it holds,
// receiving it must leave a document that saves and loads to the same heads, and a state
// from which the next message can be generated and read back.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "automerge/sync/sync_protocol.hpp"

namespace {

using namespace automerge;

// Two actors' edits, so that messages can name known and unknown heads.
const Document& base_document() {
    static const Document base = [] {
        Document a(ActorId::from_hex("aa").value());
        (void)a.put(ObjId::root(), "title", ScalarValue(std::string("base")));
        auto text = a.put_object(ObjId::root(), "text", ObjType::Text).value();
        (void)a.splice_text(text, 0, 0, "hello");
        a.commit(CommitOptions{"", 1});
        Document b = a.fork(ActorId::from_hex("bb").value());
        (void)b.put(ObjId::root(), "title", ScalarValue(std::string("other")));
        b.commit(CommitOptions{"", 2});
        return b;
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    (void)decode_sync_state(bytes);

    auto decoded = decode_sync_message(bytes);
    Document doc = base_document();
    SyncState state;
    // A session already under way: our first message is out.
    if (!generate_sync_message(doc, state)) std::abort();
    if (decoded.is_error()) {
        if (doc.heads() != base_document().heads()) std::abort();
        return 0;
    }
    auto again = decode_sync_message(encode_sync_message(decoded.value()));
    if (again.is_error() || !(again.value() == decoded.value())) std::abort();

    (void)receive_sync_message(doc, state, decoded.release_value());
    auto next = generate_sync_message(doc, state);
    if (next && decode_sync_message(encode_sync_message(*next)).is_error()) std::abort();
    auto reloaded = Document::load(doc.save());
    if (reloaded.is_error() || reloaded.value().heads() != doc.heads()) std::abort();
    return 0;
}
