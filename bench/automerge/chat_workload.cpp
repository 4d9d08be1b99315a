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

ReadTotals read_all_messages(const Document& doc) {
    ReadTotals totals;
    auto list = doc.get(ObjId::root(), "messages");
    if (!list) return totals;
    size_t n = doc.length(list->object);
    for (size_t i = 0; i < n; ++i) {
        ObjId message = doc.get(list->object, i)->object;
        auto author = doc.get(message, "author");
        auto text = doc.get(message, "text");
        auto ts = doc.get(message, "ts");
        totals.values += 4;
        totals.bytes +=
            std::get<std::string>(author->scalar).size() + std::get<std::string>(text->scalar).size();
        totals.ts_sum += std::get<int64_t>(ts->scalar);
    }
    return totals;
}

}  // namespace automerge::bench
