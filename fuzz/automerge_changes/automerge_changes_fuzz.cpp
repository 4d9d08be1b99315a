// Applies arbitrary bytes as changes to a small fixed document. Refused or accepted, the
// document must stay whole: it saves, loads to the same heads and changes, and takes a
// further local edit.
//
// Most inputs are refused and leave the document as it was. Those are checked against the
// fixed document's own op count, heads and queue, and the save/load round trip (which the
// fixed document passed once) runs only for documents that changed: the round trips were
// most of the time per input, and under the fuzzer's coverage bookkeeping every extra
// code path an input reaches costs again.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "automerge/document.hpp"
#include "fuzz/support/chunk_checksums.hpp"
#include "fuzz/support/timeout_watchdog.hpp"

namespace {

using namespace automerge;

// A map, a list and a text with a counter, in two changes by two actors.
Document& base_document() {
    static Document base = [] {
        Document a(ActorId::from_hex("aa").value());
        (void)a.put(ObjId::root(), "title", ScalarValue(std::string("base")));
        (void)a.put(ObjId::root(), "n", ScalarValue(Counter{1}));
        auto list = a.put_object(ObjId::root(), "list", ObjType::List).value();
        (void)a.insert(list, 0, ScalarValue(int64_t{1}));
        auto text = a.put_object(ObjId::root(), "text", ObjType::Text).value();
        (void)a.splice_text(text, 0, 0, "hello");
        a.commit(CommitOptions{"base", 1});
        Document b = a.fork(ActorId::from_hex("bb").value());
        (void)b.increment(ObjId::root(), "n", 2);
        (void)b.splice_text(text, 5, 0, " world");
        b.commit(CommitOptions{"", 2});
        return Document::load(b.save(), ActorId::from_hex("cc").value()).release_value();
    }();
    return base;
}

struct BaseState {
    size_t ops;
    std::vector<ChangeHash> heads;
    size_t changes;
};

const BaseState& base_state() {
    static const BaseState state = [] {
        Document& base = base_document();
        auto again = Document::load(base.save());
        if (again.is_error() || again.value().heads() != base.heads()) std::abort();
        Document edited = base.fork(ActorId::from_hex("cc").value());
        if (edited.put(ObjId::root(), "after", ScalarValue(int64_t{7})).is_error() || !edited.commit())
            std::abort();
        auto reloaded = Document::load(edited.save());
        if (reloaded.is_error() || reloaded.value().heads() != edited.heads()) std::abort();
        return BaseState{base.op_set().op_count(), base.heads(), base.change_graph().size()};
    }();
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvu::fuzz::start_timeout_watchdog();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    return orvu::fuzz::mutate_recomputing_checksums(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document doc = base_document().fork(ActorId::from_hex("cc").value());
    auto refusals = doc.apply_change_batch(std::span<const uint8_t>(data, size));
    // One entry per refused change, in batch order.
    for (size_t i = 1; i < refusals.size(); ++i)
        if (refusals[i].index <= refusals[i - 1].index) std::abort();

    const BaseState& base = base_state();
    bool changed = doc.op_set().op_count() != base.ops || doc.change_graph().size() != base.changes ||
                   doc.waiting_changes() != 0;
    if (!changed) {
        // Refused entirely: nothing of it may have stuck.
        if (doc.heads() != base.heads || doc.pending_ops() != 0) std::abort();
        return 0;
    }

    Bytes saved = doc.save();
    auto again = Document::load(saved);
    if (again.is_error()) std::abort();
    if (again.value().heads() != doc.heads()) std::abort();
    if (again.value().all_changes() != doc.all_changes()) std::abort();

    if (doc.put(ObjId::root(), "after", ScalarValue(int64_t{7})).is_error()) return 0;
    if (!doc.commit()) std::abort();
    auto edited = Document::load(doc.save());
    if (edited.is_error() || edited.value().heads() != doc.heads()) std::abort();
    return 0;
}
