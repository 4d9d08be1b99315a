#include "bench/automerge/chat_workload.hpp"

namespace automerge::bench {

namespace {

ObjId ensure_messages(Document& doc) {
    if (auto existing = doc.get(ObjId::root(), "messages"); existing && existing->is_object())
        return existing->object;
    ObjId list = doc.put_object(ObjId::root(), "messages", ObjType::List).value();
    doc.commit(CommitOptions{"", 0});
    return list;
}

}  // namespace

void append_messages(Document& doc, size_t first, size_t count) {
    ObjId list = ensure_messages(doc);
    for (size_t i = first; i < first + count; ++i) {
        ObjId message = doc.insert_object(list, i, ObjType::Map).value();
        (void)doc.put(message, "author", ScalarValue("user-" + std::to_string(i % 8)));
        (void)doc.put(message, "text",
                      ScalarValue("message number " + std::to_string(i) + " with a few words"));
        (void)doc.put(message, "ts", ScalarValue(int64_t{1700000000000} + static_cast<int64_t>(i)));
        doc.commit(CommitOptions{"", 1700000000});
    }
}

Bytes message_changes(size_t messages) {
    Document doc(*ActorId::from_hex("0123456789abcdef0123456789abcdef"));
    append_messages(doc, 0, messages);
    Bytes out;
    for (const auto& chunk : doc.all_changes()) out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

namespace {

void read_message(const Document& doc, ObjId message, ReadTotals& totals) {
    auto author = doc.get_ref(message, "author");
    auto text = doc.get_ref(message, "text");
    auto ts = doc.get_ref(message, "ts");
    totals.values += 4;
    totals.bytes += author->str()->size() + text->str()->size();
    totals.ts_sum += *ts->int_value();
}

}  // namespace

ReadTotals read_all_messages(const Document& doc) {
    ReadTotals totals;
    auto list = doc.get_ref(ObjId::root(), "messages");
    if (!list) return totals;
    doc.for_each_element_ref(
        list->object, [&](size_t, const ValueRef& message) { read_message(doc, message.object, totals); });
    return totals;
}

ReadTotals read_all_messages_by_index(const Document& doc) {
    ReadTotals totals;
    auto list = doc.get_ref(ObjId::root(), "messages");
    if (!list) return totals;
    size_t n = doc.length(list->object);
    for (size_t i = 0; i < n; ++i) read_message(doc, doc.get_ref(list->object, i)->object, totals);
    return totals;
}

}  // namespace automerge::bench
