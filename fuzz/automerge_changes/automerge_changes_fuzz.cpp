// Applies arbitrary bytes as changes to a small fixed document. Refused or accepted, the
// document must stay whole: it saves, loads to the same heads and changes, and takes a
// further local edit.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "automerge/document.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Document doc = base_document().fork(ActorId::from_hex("cc").value());
    (void)doc.apply_changes(std::span<const uint8_t>(data, size));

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
