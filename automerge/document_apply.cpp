// Applying changes from elsewhere: decoding, the checks that keep every accepted change
// saveable under its hash, the queue of changes waiting for dependencies, and merge.

#include "automerge/document.hpp"
#include "automerge/storage/value_codec.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <utility>

namespace automerge {

namespace {

Error error(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

}  // namespace

// --- Applying changes ---

std::vector<ChangeRefusal> Document::apply_change_batch(std::span<const uint8_t> bytes) {
    std::vector<ChangeRefusal> refusals;
    // Split the batch first: bytes that cannot be split into chunks are refused whole, since
    // nothing says where the changes after the damage begin.
    std::vector<Chunk> chunks;
    ByteReader reader(bytes);
    while (!reader.at_end()) {
        auto chunk = read_chunk(reader);
        if (chunk.is_error()) {
            refusals.push_back({chunks.size(), std::nullopt, lift(chunk.error())});
            return refusals;
        }
        chunks.push_back(chunk.value());
    }
    // Then each change on its own, decoded one at a time (memory stays flat). A change that
    // waits for a dependency later in the batch and is refused once that arrives is
    // reported against itself, found by its hash.
    std::vector<std::pair<ChangeHash, size_t>> batch;
    std::vector<std::pair<ChangeHash, Error>> drained;
    auto route_drained = [&] {
        for (auto& entry : drained) {
            const ChangeHash& hash = entry.first;
            auto own =
                std::find_if(batch.begin(), batch.end(), [&](const auto& b) { return b.first == hash; });
            if (own != batch.end())
                refusals.push_back({own->second, hash, std::move(entry.second)});
            else
                note_dropped(hash, std::move(entry.second));
        }
        drained.clear();
    };
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type != ChunkType::Change && chunks[i].type != ChunkType::CompressedChange) {
            refusals.push_back({i, std::nullopt, error(ErrorKind::BadChange, "expected a change chunk")});
            continue;
        }
        auto change = decode_change_chunk(chunks[i]);
        if (change.is_error()) {
            refusals.push_back({i, std::nullopt, lift(change.error())});
            continue;
        }
        const ChangeHash hash = change.value().hash;
        batch.emplace_back(hash, i);
        auto applied = apply_one_change(change.release_value(), drained);
        if (applied.is_error()) refusals.push_back({i, hash, applied.release_error()});
        route_drained();
    }
    std::sort(refusals.begin(), refusals.end(),
              [](const ChangeRefusal& a, const ChangeRefusal& b) { return a.index < b.index; });
    return refusals;
}

Result<void> Document::apply_changes(std::span<const uint8_t> bytes) {
    auto refusals = apply_change_batch(bytes);
    if (refusals.empty()) return {};
    return std::move(refusals.front().error);
}

std::vector<std::pair<ChangeHash, Error>> Document::take_dropped_changes() {
    return std::exchange(m_dropped, {});
}

void Document::note_dropped(const ChangeHash& hash, Error failure) {
    // Kept for whoever asks; a caller that never asks keeps only the most recent.
    if (m_dropped.size() >= max_dropped_kept) m_dropped.erase(m_dropped.begin());
    m_dropped.emplace_back(hash, std::move(failure));
}

namespace {

// Whether a change's actor table is the one a document rebuilds for it: the author, then
// every other actor its ops refer to (through an object, an element or a predecessor),
// sorted, each once. A document chunk does not store the table, so any other table would
// come back from a save under another hash. (The official library fails on such a change
// when it applies it.)
bool actor_table_is_rebuildable(const Change& change) {
    const size_t count = change.actors.size();
    thread_local std::vector<bool> used;
    used.assign(count, false);
    auto mention = [&](const ChangeOpId& id) {
        if (id.actor < count) used[id.actor] = true;
    };
    for (const ChangeOp& op : change.ops) {
        if (op.obj) mention(*op.obj);
        if (!op.key_string && op.elem.counter != 0) mention(op.elem);
        for (const ChangeOpId& p : op.pred) mention(p);
    }
    for (size_t a = 1; a < count; ++a) {
        if (!used[a] || change.actors[a] == change.actors[0]) return false;
        if (a > 1 && !(change.actors[a - 1] < change.actors[a])) return false;
    }
    return true;
}

}  // namespace

Result<void> Document::apply_change(DecodedChange change) {
    std::vector<std::pair<ChangeHash, Error>> drained;
    auto applied = apply_one_change(std::move(change), drained);
    for (auto& [hash, failure] : drained) note_dropped(hash, std::move(failure));
    return applied;
}

Result<void> Document::apply_one_change(DecodedChange change,
                                        std::vector<std::pair<ChangeHash, Error>>& drained) {
    // A change is kept only if its bytes are the one canonical encoding of its ops: this
    // document (like the official library) rebuilds change bytes from its ops when it
    // saves, so any other encoding would come back under another hash and break the file.
    if (!m_changes.contains(change.hash)) {
        if (!actor_table_is_rebuildable(change.change))
            return error(ErrorKind::InvalidChange,
                         "change lists actors its ops do not refer to, or not in sorted order");
        if (encode_change(change.change).chunk != change.chunk)
            return error(ErrorKind::InvalidChange, "change is not in canonical form");
    }
    return apply_canonical_change(std::move(change), drained);
}

Result<void> Document::apply_canonical_change(DecodedChange change,
                                              std::vector<std::pair<ChangeHash, Error>>& drained) {
    commit();
    if (m_changes.contains(change.hash)) return {};
    for (const auto& queued : m_queue)
        if (queued.hash == change.hash) return {};
    bool ready = std::all_of(change.change.deps.begin(), change.change.deps.end(),
                             [&](const ChangeHash& dep) { return m_changes.contains(dep); });
    if (!ready) {
        m_queue.push_back(std::move(change));
        return {};
    }
    TRY(validate_change(change.change));
    apply_now(std::move(change));
    drain_queue(drained);
    return {};
}

void Document::drain_queue(std::vector<std::pair<ChangeHash, Error>>& refused) {
    bool progress = true;
    while (progress) {
        progress = false;
        for (size_t i = 0; i < m_queue.size(); ++i) {
            const auto& deps = m_queue[i].change.deps;
            bool ready = std::all_of(deps.begin(), deps.end(),
                                     [&](const ChangeHash& dep) { return m_changes.contains(dep); });
            if (!ready) continue;
            DecodedChange change = std::move(m_queue[i]);
            m_queue.erase(m_queue.begin() + static_cast<ptrdiff_t>(i));
            // Only now can its references be checked; a change that does not fit is dropped.
            if (!m_changes.contains(change.hash)) {
                auto valid = validate_change(change.change);
                if (valid.has_value())
                    apply_now(std::move(change));
                else
                    refused.emplace_back(change.hash, valid.release_error());
            }
            progress = true;
            break;
        }
    }
}

namespace {

// What the ops of one change create, so that later ops of the same change can refer to it.
struct Created {
    std::optional<ObjType> made;  // for make ops
    OpId obj_id;                  // object the op acts on (for inserts: the element's object)
    bool insert = false;
    bool is_delete = false;
    std::string_view key;  // map ops: the key (viewing the change's op)
    ChangeOpId element;    // sequence ops: the element they hold (their own id for inserts)
};

}  // namespace

template <class C>
Result<void> Document::validate_change(const C& change, ValidationProgress* progress) const {
    struct Finish {  // tells an applier waiting on this validation that it is over
        ValidationProgress* progress;
        ~Finish() {
            if (progress) progress->done.store(true, std::memory_order_release);
        }
    } finish{progress};
    auto bad = [](std::string message) { return error(ErrorKind::InvalidChange, std::move(message)); };
    auto known_actor = m_ops.find_actor(change.actors[0]);
    if (known_actor && change.seq <= m_changes.last_seq(*known_actor))
        return bad("duplicate sequence number " + std::to_string(change.seq) + " for actor " +
                   change.actors[0].to_hex());
    // The document's index of each of the change's actors, looked up once: ops refer to
    // them by the change's own numbering.
    // (Scratch vectors are kept per thread: loading validates changes by the hundred thousand.)
    thread_local std::vector<std::optional<uint32_t>> actor_of;
    actor_of.resize(change.actors.size());
    for (size_t a = 0; a < change.actors.size(); ++a) actor_of[a] = m_ops.find_actor(change.actors[a]);
    // Resolve an id of the change's own numbering against the document, or null.
    auto resolve = [&](ChangeOpId id) -> std::optional<uint32_t> {
        if (id.actor >= actor_of.size() || !actor_of[id.actor] || id.counter > UINT32_MAX)
            return std::nullopt;
        return m_ops.find_op(OpId{static_cast<uint32_t>(id.counter), *actor_of[id.actor]});
    };
    // The change's ops seen so far, by counter - start_op (all are the author's).
    thread_local std::vector<Created> created;
    created.clear();
    created.reserve(change.ops.size());
    struct LetGoIfLarge {  // a large change's scratch is not kept after it
        ~LetGoIfLarge() {
            if (created.capacity() > 4096) std::vector<Created>().swap(created);
        }
    } let_go;
    auto in_change = [&](ChangeOpId id) -> const Created* {
        if (id.actor != 0 || id.counter < change.start_op || id.counter - change.start_op >= created.size())
            return nullptr;
        return &created[id.counter - change.start_op];
    };

    // A change's ops come after everything it depends on (its start op is above their
    // max ops), which is what lets a document chunk hand each op back to its change.
    for (const auto& dep : change.deps) {
        auto index = m_changes.find(dep);
        if (index && change.start_op <= m_changes.change(*index).max_op)
            return bad("change starts at op " + std::to_string(change.start_op) +
                       ", not after the ops of its dependencies");
    }
    // An actor's ops rise: its next change starts above everything it wrote before.
    if (known_actor && !change.ops.empty() && change.start_op <= m_ops.last_counter(*known_actor))
        return bad("change by " + change.actors[0].to_hex() + " starts at op " +
                   std::to_string(change.start_op) + ", which that actor already used");
    for (size_t i = 0; i < change.ops.size(); ++i) {
        const auto& op = change.ops[i];
        uint64_t counter = change.start_op + i;
        ObjType type = ObjType::Map;
        uint32_t obj_index = 0;
        OpId obj_key{0, 0};
        if (op.obj) {
            obj_key = OpId{static_cast<uint32_t>(op.obj->counter), op.obj->actor};
            if (auto found = resolve(*op.obj)) {
                const Op& make = m_ops.op(*found);
                if (make.child == no_index) return bad("op refers to an object that does not exist");
                obj_index = make.child;
                type = m_ops.object(make.child).type;
            } else if (const Created* c = in_change(*op.obj); c && c->made) {
                type = *c->made;
                obj_index = no_index;
            } else {
                return bad("op refers to an object that does not exist");
            }
        }
        bool sequence = type == ObjType::List || type == ObjType::Text;
        if (sequence == op.key_string.has_value()) return bad("op key does not match the object's type");
        if (op.insert && !sequence) return bad("insert into a map");
        if (sequence) {
            if (op.elem.counter == 0) {
                if (!op.insert) return bad("only inserts may refer to the head of a sequence");
            } else if (auto found = resolve(op.elem)) {
                const Op& target = m_ops.op(*found);
                if (!target.insert || target.obj != obj_index)
                    return bad("op refers to an element of another object");
            } else if (const Created* c = in_change(op.elem); !(c && c->insert && c->obj_id == obj_key)) {
                return bad("op refers to an element that does not exist");
            }
        } else if (op.action == Action::Mark) {
            return bad("mark op on a map");
        }
        // A delete exists only as the successor of what it deletes; one that deletes
        // nothing could not be saved.
        if (op.action == Action::Delete && op.pred.empty()) return bad("delete without predecessors");
        if (op.action == Action::Delete && op.insert) return bad("delete marked as an insert");
        // Predecessors are earlier ops at the same key or element of the same object (a
        // document chunk keeps them only as successors there), and never deletes, which
        // are no value to supersede. Inserts make new elements and supersede nothing.
        if (op.insert && !op.pred.empty()) return bad("insert with predecessors");
        std::optional<uint32_t> target_element;  // the existing element a sequence op targets
        bool target_in_change = false;
        if (sequence && !op.insert) {
            if (auto found = resolve(op.elem))
                target_element = m_ops.op(*found).element;
            else
                target_in_change = true;
        }
        for (const auto& p : op.pred) {
            if (auto found = resolve(p)) {
                const Op& pred = m_ops.op(*found);
                if (pred.action == Action::Delete) return bad("op supersedes a delete");
                if (obj_index == no_index || pred.obj != obj_index)
                    return bad("predecessor in another object");
                if (sequence) {
                    uint32_t slot = pred.insert ? pred.element : pred.key;
                    if (target_in_change || slot != target_element)
                        return bad("predecessor at another element");
                } else if (m_ops.keys().get(pred.key) != *op.key_string) {
                    return bad("predecessor at another key");
                }
            } else if (const Created* c = in_change(p)) {
                if (c->is_delete) return bad("op supersedes a delete");
                if (!(c->obj_id == obj_key)) return bad("predecessor in another object");
                if (sequence ? !(c->element == op.elem) : c->key != *op.key_string)
                    return bad("predecessor at another key");
            } else {
                return bad("op's predecessor does not exist");
            }
        }
        Created c;
        if (is_make(op.action)) {
            switch (op.action) {
                case Action::MakeList:
                    c.made = ObjType::List;
                    break;
                case Action::MakeText:
                    c.made = ObjType::Text;
                    break;
                case Action::MakeTable:
                    c.made = ObjType::Table;
                    break;
                default:
                    c.made = ObjType::Map;
                    break;
            }
        }
        c.obj_id = obj_key;
        c.insert = op.insert;
        c.is_delete = op.action == Action::Delete;
        if (op.key_string) c.key = *op.key_string;
        c.element = op.insert ? ChangeOpId{counter, 0} : op.elem;
        created.push_back(c);
        if (progress && (i + 1) % 1024 == 0) progress->validated.store(i + 1, std::memory_order_release);
    }
    if (progress) progress->validated.store(change.ops.size(), std::memory_order_release);
    return {};
}

namespace {

ScalarValue scalar_of(const ChangeOp& op) {
    return op.value;
}
ScalarValue scalar_of(const DocumentChangeOp& op) {
    auto value = decode_value(op.value_meta, op.value_raw);
    VERIFY(value.has_value());  // checked when the document was decoded
    return value.release_value();
}

}  // namespace

void Document::apply_now(DecodedChange&& decoded) {
    apply_now(decoded.change, decoded.hash, std::move(decoded.chunk));
}

template <class C>
void Document::apply_now(const C& change, const ChangeHash& hash, Bytes chunk) {
    record_change(change, apply_ops(change), hash, std::move(chunk));
}

template <class C>
uint32_t Document::apply_ops(const C& change, const ValidationProgress* progress) {
    thread_local std::vector<uint32_t> actors;
    actors.clear();
    for (const auto& a : change.actors) actors.push_back(m_ops.ensure_actor(a));
    // The change's own ops land at consecutive indexes from here; references to them (most
    // references, in a large change) need no lookup. The elements its inserts made are
    // kept too, so that finding an insert's element reads no op.
    const uint32_t first = static_cast<uint32_t>(m_ops.op_count());
    auto in_change = [&](ChangeOpId id) {
        return id.actor == 0 && id.counter >= change.start_op &&
               id.counter - change.start_op < change.ops.size();
    };
    auto to_op = [&](ChangeOpId id) -> uint32_t {
        if (in_change(id)) return first + static_cast<uint32_t>(id.counter - change.start_op);
        return *m_ops.find_op(OpId{static_cast<uint32_t>(id.counter), actors[id.actor]});
    };
    thread_local std::vector<uint32_t> made_elements;  // by op, no_index for ops that are not inserts
    made_elements.clear();
    struct LetGoIfLarge {  // a large change's scratch is not kept after it
        ~LetGoIfLarge() {
            if (made_elements.capacity() > 4096) std::vector<uint32_t>().swap(made_elements);
        }
    } let_go;
    auto element_of = [&](ChangeOpId id) {
        if (in_change(id)) return made_elements[id.counter - change.start_op];
        return m_ops.op(to_op(id)).element;
    };

    thread_local std::vector<uint32_t> preds;
    size_t validated = progress ? 0 : change.ops.size();
    for (size_t i = 0; i < change.ops.size(); ++i) {
        while (i >= validated) {
            // `done` first: once it is set, `validated` is final.
            const bool finished = progress->done.load(std::memory_order_acquire);
            validated = progress->validated.load(std::memory_order_acquire);
            if (i < validated) break;
            if (finished) return actors[0];  // op i is unsound
            std::this_thread::yield();
        }
        const auto& op = change.ops[i];
        NewOp n;
        n.id = OpId{static_cast<uint32_t>(change.start_op + i), actors[0]};
        n.obj = op.obj ? m_ops.op(to_op(*op.obj)).child : 0;
        if (op.key_string) {
            n.key = m_ops.keys().intern(*op.key_string);
        } else {
            n.key = op.elem.counter == 0 ? no_index : element_of(op.elem);
        }
        n.action = op.action;
        n.insert = op.insert;
        n.expand = op.expand;
        if (op.mark_name) n.mark_name = m_ops.keys().intern(*op.mark_name);
        n.value = scalar_of(op);
        preds.clear();
        for (const auto& p : op.pred) preds.push_back(to_op(p));
        n.preds = preds;
        const uint32_t index = m_ops.apply(std::move(n));
        made_elements.push_back(op.insert ? m_ops.op(index).element : no_index);
    }
    return actors[0];
}

template <class C>
void Document::record_change(const C& change, uint32_t author, const ChangeHash& hash, Bytes chunk) {
    ChangeRecord record;
    record.hash = hash;
    record.actor = author;
    record.seq = change.seq;
    record.start_op = change.start_op;
    record.max_op = change.max_op();
    for (const auto& dep : change.deps) record.deps.push_back(*m_changes.find(dep));
    record.has_extra = !change.extra.empty();
    record.chunk = std::move(chunk);
    record.read_metadata();
    m_changes.add(std::move(record));
}

template Result<void> Document::validate_change(const Change&, ValidationProgress*) const;
template Result<void> Document::validate_change(const DocumentChangeView&, ValidationProgress*) const;
template void Document::apply_now(const Change&, const ChangeHash&, Bytes);
template void Document::apply_now(const DocumentChangeView&, const ChangeHash&, Bytes);
template uint32_t Document::apply_ops(const DocumentChangeView&, const ValidationProgress*);
template void Document::record_change(const DocumentChangeView&, uint32_t, const ChangeHash&, Bytes);

Result<void> Document::merge(Document& other) {
    commit();
    other.commit();
    for (size_t i = 0; i < other.m_changes.size(); ++i) {
        const ChangeRecord& record = other.m_changes.change(static_cast<uint32_t>(i));
        if (m_changes.contains(record.hash)) continue;
        auto decoded = decode_change(record.chunk);
        if (decoded.is_error()) return lift(decoded.error());
        TRY(apply_change(decoded.release_value()));
    }
    return {};
}

Document Document::fork(std::optional<ActorId> actor) {
    commit();
    Document copy = *this;
    copy.set_actor(actor ? std::move(*actor) : ActorId::random());
    return copy;
}

}  // namespace automerge
