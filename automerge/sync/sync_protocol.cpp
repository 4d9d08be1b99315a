#include "automerge/sync/sync_protocol.hpp"

#include "automerge/encoding/sha256.hpp"
#include "automerge/storage/chunk.hpp"

#include <algorithm>
#include <cstring>
#include <queue>
#include <unordered_map>
#include <unordered_set>

namespace automerge {

namespace {

using HashSet = std::unordered_set<ChangeHash, ChangeHashHasher>;

// The changes not reachable from `heads`, in the order the document applied them.
// Walks back from our heads and from `heads` together, newest first (a change's
// dependencies come before it in application order, so a change's marks are final when it
// is reached): a change only our walk reaches is one of them. The walk ends when no such
// change is left to visit, so a peer that is nearly in sync costs a few steps, not a walk
// over the whole history.
std::vector<uint32_t> changes_after(const Document& doc, std::span<const ChangeHash> heads) {
    const ChangeGraph& graph = doc.change_graph();
    std::vector<uint32_t> out;
    if (heads.empty()) {
        out.resize(graph.size());
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = i;
        return out;
    }
    constexpr uint8_t ours = 1, theirs = 2;
    std::unordered_map<uint32_t, uint8_t> marks;
    std::priority_queue<uint32_t> queue;
    size_t ours_only = 0;  // queued changes that only our walk has reached
    auto mark = [&](uint32_t change, uint8_t side) {
        auto [it, added] = marks.try_emplace(change, 0);
        const uint8_t before = it->second;
        if ((before | side) == before) return;
        it->second = static_cast<uint8_t>(before | side);
        if (added) queue.push(change);
        if (it->second == ours) ++ours_only;
        if (before == ours) --ours_only;
    };
    for (const ChangeHash& head : doc.heads()) mark(*graph.find(head), ours);
    for (const ChangeHash& head : heads)
        if (auto index = graph.find(head)) mark(*index, theirs);
    while (ours_only > 0) {
        const uint32_t change = queue.top();
        queue.pop();
        const uint8_t side = marks[change] & theirs ? theirs : ours;
        if (side == ours) {
            out.push_back(change);
            --ours_only;
        }
        for (uint32_t dep : graph.change(change).deps) mark(dep, side);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Drops from `hashes` every change reachable from `heads`, walking back no further than
// the oldest of them.
void erase_ancestors(const ChangeGraph& graph, const std::vector<ChangeHash>& heads,
                     std::set<ChangeHash>& hashes) {
    if (hashes.empty() || heads.empty()) return;
    std::unordered_map<uint32_t, std::set<ChangeHash>::iterator> wanted;
    uint32_t oldest = UINT32_MAX;
    for (auto it = hashes.begin(); it != hashes.end(); ++it) {
        if (auto index = graph.find(*it)) {
            wanted.emplace(*index, it);
            oldest = std::min(oldest, *index);
        }
    }
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> stack;
    for (const ChangeHash& head : heads)
        if (auto index = graph.find(head)) stack.push_back(*index);
    while (!stack.empty() && !wanted.empty()) {
        const uint32_t change = stack.back();
        stack.pop_back();
        if (change < oldest || !seen.insert(change).second) continue;
        if (auto it = wanted.find(change); it != wanted.end()) {
            hashes.erase(it->second);
            wanted.erase(it);
        }
        for (uint32_t dep : graph.change(change).deps) stack.push_back(dep);
    }
}

SyncHave make_have(const Document& doc, const std::vector<ChangeHash>& last_sync) {
    std::vector<ChangeHash> hashes;
    for (uint32_t i : changes_after(doc, last_sync)) hashes.push_back(doc.change_graph().change(i).hash);
    return SyncHave{last_sync, BloomFilter::from_hashes(hashes)};
}

// What the peer lacks: the changes since the last syncs it names that none of its Bloom
// filters hold, everything that depends on those (a filter's false positive must not
// strand a change's dependants), and what it asked for by hash.
std::vector<ChangeHash> hashes_to_send(const Document& doc, const std::vector<SyncHave>& have,
                                       const std::vector<ChangeHash>& need) {
    if (have.empty()) return need;
    std::vector<ChangeHash> last_sync;
    for (const SyncHave& h : have) last_sync.insert(last_sync.end(), h.last_sync.begin(), h.last_sync.end());
    std::sort(last_sync.begin(), last_sync.end());
    last_sync.erase(std::unique(last_sync.begin(), last_sync.end()), last_sync.end());

    const ChangeGraph& graph = doc.change_graph();
    std::vector<uint32_t> candidates = changes_after(doc, last_sync);
    // Application order puts dependencies first, so one pass carries "send" to dependants.
    std::unordered_set<uint32_t> send;
    for (uint32_t i : candidates) {
        const ChangeRecord& record = graph.change(i);
        bool missing = std::none_of(have.begin(), have.end(),
                                    [&](const SyncHave& h) { return h.bloom.contains(record.hash); });
        for (uint32_t dep : record.deps) missing = missing || send.contains(dep);
        if (missing) send.insert(i);
    }
    std::vector<ChangeHash> out;
    for (const ChangeHash& hash : need) {
        auto index = graph.find(hash);
        if (!index || !send.contains(*index)) out.push_back(hash);
    }
    for (uint32_t i : candidates)
        if (send.contains(i)) out.push_back(graph.change(i).hash);
    return out;
}

std::vector<ChangeHash> advance_heads(const std::vector<ChangeHash>& old_heads,
                                      const std::vector<ChangeHash>& new_heads,
                                      const std::vector<ChangeHash>& old_shared) {
    std::vector<ChangeHash> out;
    for (const ChangeHash& h : new_heads)
        if (std::find(old_heads.begin(), old_heads.end(), h) == old_heads.end()) out.push_back(h);
    for (const ChangeHash& h : old_shared)
        if (std::find(new_heads.begin(), new_heads.end(), h) != new_heads.end()) out.push_back(h);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool holds_nothing(const Document& doc) {
    return doc.change_graph().size() == 0 && doc.pending_ops() == 0 && doc.waiting_changes() == 0;
}

// Applies what a message brought, one change at a time, dropping what is refused.
class IncomingChanges {
  public:
    IncomingChanges(Document& doc, SyncState& state, const std::vector<ChangeHash>& their_heads,
                    SyncReceipt& receipt)
        : m_doc(doc), m_state(state), m_their_heads(their_heads), m_receipt(receipt) {}

    void apply(std::span<const uint8_t> entry) {
        ByteReader reader(entry);
        while (!reader.at_end()) {
            const size_t start = reader.position();
            auto chunk = read_chunk(reader);
            if (chunk.is_error()) {
                refuse_bytes(entry.subspan(start), "damaged change data: " + chunk.error().message);
                return;
            }
            const Chunk& c = chunk.value();
            if (c.type == ChunkType::Document)
                apply_document(c);
            else if (c.type == ChunkType::Change || c.type == ChunkType::CompressedChange)
                apply_change_chunk(c);
            else
                refuse_bytes(c.whole, "unsupported chunk type");
        }
    }

  private:
    void apply_document(const Chunk& chunk) {
        if (holds_nothing(m_doc)) {
            auto loaded = m_doc.load_into_empty(chunk.whole);
            if (loaded.is_error()) refuse_document(chunk, loaded.error().message);
            return;
        }
        auto loaded = Document::load(chunk.whole);
        if (loaded.is_error()) {
            refuse_document(chunk, loaded.error().message);
            return;
        }
        const ChangeGraph& graph = loaded.value().change_graph();
        for (uint32_t i = 0; i < graph.size(); ++i) {
            const ChangeRecord& record = graph.change(i);
            if (m_doc.change_graph().contains(record.hash)) continue;
            auto decoded = decode_change(record.chunk);
            if (decoded.is_error())
                refuse(record.hash, decoded.error().message);
            else
                apply_one(decoded.release_value());
        }
    }

    void apply_change_chunk(const Chunk& chunk) {
        auto decoded = decode_change_chunk(chunk);
        if (decoded.is_error()) {
            refuse_bytes(chunk.whole, "change refused: " + decoded.error().message);
            return;
        }
        apply_one(decoded.release_value());
    }

    void apply_one(DecodedChange change) {
        if (m_state.refused.contains(change.hash)) return;
        for (const ChangeHash& dep : change.change.deps) {
            if (m_state.refused.contains(dep)) {
                refuse(change.hash, "depends on a refused change");
                return;
            }
        }
        const ChangeHash hash = change.hash;
        auto applied = m_doc.apply_change(std::move(change));
        if (applied.is_error()) refuse(hash, applied.error().message);
        // Changes that waited for this one and then did not fit, each under its own hash.
        for (auto& [dropped, failure] : m_doc.take_dropped_changes()) refuse(dropped, failure.message);
    }

    // A document chunk is refused whole: it cannot be split into its changes without
    // loading it. The peer now counts all of them as sent, so this session stops waiting
    // for its heads, and the next one asks for changes one by one.
    void refuse_document(const Chunk& chunk, const std::string& reason) {
        refuse_bytes(chunk.whole, "document refused: " + reason);
        m_state.offer_whole_documents = false;
        for (const ChangeHash& head : m_their_heads)
            if (!m_doc.change_graph().contains(head)) m_state.unreachable.insert(head);
    }

    void refuse(const ChangeHash& hash, std::string reason) {
        if (m_state.refused.insert(hash).second) m_receipt.refused.push_back({hash, std::move(reason)});
    }

    // Bytes that name no change are remembered by their digest, so that the same bytes
    // sent again are not reported again.
    void refuse_bytes(std::span<const uint8_t> bytes, std::string reason) {
        ChangeHash key;
        key.bytes = sha256({bytes});
        if (m_state.refused.insert(key).second)
            m_receipt.refused.push_back({std::nullopt, std::move(reason)});
    }

    Document& m_doc;
    SyncState& m_state;
    const std::vector<ChangeHash>& m_their_heads;
    SyncReceipt& m_receipt;
};

bool contains(const std::vector<ChangeHash>& hashes, const ChangeHash& hash) {
    return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

}  // namespace

std::optional<SyncMessage> generate_sync_message(Document& doc, SyncState& state) {
    doc.commit();
    const ChangeGraph& graph = doc.change_graph();
    std::vector<ChangeHash> our_heads = doc.heads();
    static const std::vector<ChangeHash> none;
    const std::vector<ChangeHash>& their_heads = state.their_heads ? *state.their_heads : none;

    std::vector<ChangeHash> our_need;
    auto given_up = [&](const ChangeHash& h) {
        return state.refused.contains(h) || state.unreachable.contains(h);
    };
    for (const ChangeHash& hash : doc.missing_deps(their_heads))
        if (!given_up(hash)) our_need.push_back(hash);

    SyncMessage message;
    std::optional<SyncCapabilities> capabilities;
    if (state.offer_whole_documents) capabilities = our_capabilities();
    message.capabilities = capabilities;
    // A summary only once every change we still need is one of their heads: otherwise
    // we are missing history in the middle and the filter would mislead them.
    if (std::all_of(our_need.begin(), our_need.end(),
                    [&](const ChangeHash& h) { return contains(their_heads, h); }))
        message.have.push_back(make_have(doc, state.shared_heads));

    // They name a last sync we know nothing of (we lost data, or they kept a state from
    // another replica): ask them to start over from nothing.
    if (state.their_have && !state.their_have->empty()) {
        const auto& last_sync = state.their_have->front().last_sync;
        if (!std::all_of(last_sync.begin(), last_sync.end(),
                         [&](const ChangeHash& h) { return graph.contains(h); })) {
            SyncMessage reset;
            reset.heads = std::move(our_heads);
            reset.have.push_back(SyncHave{});
            reset.capabilities = capabilities;
            return reset;
        }
    }

    std::vector<ChangeHash> sending;
    bool whole_document = false;
    if (state.their_have && state.their_need) {
        if (state.their_heads && state.their_heads->empty() && state.peer_reads_v2()) {
            whole_document = true;
        } else {
            for (const ChangeHash& hash : hashes_to_send(doc, *state.their_have, *state.their_need))
                if (!state.sent_hashes.contains(hash) && graph.contains(hash)) sending.push_back(hash);
            // More than a third of the history: the compressed document is the smaller
            // and faster form.
            whole_document = sending.size() > graph.size() / 3 && state.peer_reads_v2();
        }
    }
    message.type = state.peer_reads_v2() ? SyncMessageType::V2 : SyncMessageType::V1;
    if (whole_document) {
        sending.clear();
        for (uint32_t i = 0; i < graph.size(); ++i) sending.push_back(graph.change(i).hash);
        if (!sending.empty()) message.changes.push_back(doc.save());
    } else if (!sending.empty()) {
        if (message.type == SyncMessageType::V2) {
            Bytes joined;
            for (const ChangeHash& hash : sending) {
                const Bytes& chunk = graph.change(*graph.find(hash)).chunk;
                joined.insert(joined.end(), chunk.begin(), chunk.end());
            }
            message.changes.push_back(std::move(joined));
        } else {
            for (const ChangeHash& hash : sending)
                message.changes.push_back(graph.change(*graph.find(hash)).chunk);
        }
    }

    const bool heads_unchanged = state.last_sent_heads == our_heads;
    bool heads_settled = state.their_heads && *state.their_heads == our_heads;
    // Heads that differ only by changes we gave up on will never meet: that is settled too.
    if (!heads_settled && state.their_heads && sending.empty() &&
        (!state.refused.empty() || !state.unreachable.empty()))
        heads_settled = std::all_of(their_heads.begin(), their_heads.end(),
                                    [&](const ChangeHash& h) { return graph.contains(h) || given_up(h); });
    if (heads_unchanged && state.have_responded) {
        if (heads_settled && sending.empty()) return std::nullopt;
        if (state.in_flight) return std::nullopt;
    }

    state.have_responded = true;
    state.last_sent_heads = our_heads;
    state.sent_hashes.insert(sending.begin(), sending.end());
    state.in_flight = true;
    message.heads = std::move(our_heads);
    message.need = std::move(our_need);
    return message;
}

std::optional<Bytes> generate_sync_bytes(Document& doc, SyncState& state) {
    auto message = generate_sync_message(doc, state);
    if (!message) return std::nullopt;
    return encode_sync_message(*message);
}

SyncReceipt receive_sync_message(Document& doc, SyncState& state, SyncMessage message) {
    SyncReceipt receipt;
    doc.commit();
    state.in_flight = false;
    const std::vector<ChangeHash> before_heads = doc.heads();
    if (message.capabilities) state.their_capabilities = message.capabilities;

    const bool no_changes = message.changes.empty();
    if (!no_changes) {
        IncomingChanges incoming(doc, state, message.heads, receipt);
        for (const Bytes& entry : message.changes) incoming.apply(entry);
        std::vector<ChangeHash> after_heads = doc.heads();
        receipt.document_changed = after_heads != before_heads;
        state.shared_heads = advance_heads(before_heads, after_heads, state.shared_heads);
    }

    // What we sent and they now have (below their heads) needs no more tracking.
    const ChangeGraph& graph = doc.change_graph();
    std::vector<ChangeHash> known_heads;
    for (const ChangeHash& h : message.heads)
        if (graph.contains(h)) known_heads.push_back(h);
    erase_ancestors(graph, known_heads, state.sent_hashes);

    if (no_changes && message.heads == before_heads) state.last_sent_heads = message.heads;

    if (known_heads.size() == message.heads.size()) {
        state.shared_heads = message.heads;
        // The peer has lost everything: start over and send it all again.
        if (message.heads.empty()) {
            state.last_sent_heads.clear();
            state.sent_hashes.clear();
        }
    } else {
        state.shared_heads.insert(state.shared_heads.end(), known_heads.begin(), known_heads.end());
        std::sort(state.shared_heads.begin(), state.shared_heads.end());
        state.shared_heads.erase(std::unique(state.shared_heads.begin(), state.shared_heads.end()),
                                 state.shared_heads.end());
    }

    state.their_have = std::move(message.have);
    state.their_heads = std::move(message.heads);
    state.their_need = std::move(message.need);
    return receipt;
}

SyncResult<SyncReceipt> receive_sync_bytes(Document& doc, SyncState& state, std::span<const uint8_t> bytes,
                                           const SyncLimits& limits) {
    SyncMessage message = TRY(decode_sync_message(bytes, limits));
    return receive_sync_message(doc, state, std::move(message));
}

}  // namespace automerge
