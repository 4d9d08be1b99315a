#pragma once

// What the refresh and the send check derive from each channel's message list, read again
// only when that list changed. A workspace of a hundred busy channels is then re-read one
// channel at a time: a change in one channel leaves the others' readings in place.
//
// Entries are keyed by the list's revision (automerge::Document::revision), which changes
// with any edit inside the list, a message or its parts, and which is never reused by
// another list or another state; a cache may therefore serve several documents, forks of
// one another included, and can never return a stale reading.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The cheap reading: only each message's "id" and "parent" are looked at.
struct ChannelSummary {
    std::int64_t top_level = 0;  // messages without a parent
    std::unordered_set<std::string, StringHash, std::equal_to<>> ids;
    // Each message map read, in list order, with its revision: when a list only grew at the
    // end, the messages already read are not read again.
    struct Seen {
        ObjId message;
        std::uint64_t revision = 0;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
};

// The full reading: every message, and who appears in them.
struct ChannelMessages {
    std::vector<Message> messages;    // list order
    std::vector<std::string> people;  // authors, reactors and mentioned users; sorted, unique
};

using SharedMessages = std::shared_ptr<const ChannelMessages>;

class ChannelCache {
  public:
    // Readings of the channel's list under "messages" as the document has it now; empty
    // when there is no such list.
    const ChannelSummary& summary(const Document& doc, std::string_view channel);
    SharedMessages messages(const Document& doc, std::string_view channel);

    // Whether any list under "messages" (listed channel or not) holds a message with this id.
    [[nodiscard]] bool contains_message_id(const Document& doc, std::string_view id);

    // Forgets channels whose lists are gone, so deleted channels do not stay in memory.
    void forget_missing(const Document& doc);

  private:
    struct Entry {
        ObjId list;
        std::uint64_t summary_revision = 0;
        std::uint64_t messages_revision = 0;
        ChannelSummary summary;
        SharedMessages messages;
    };
    Entry* entry(std::string_view channel, std::optional<ObjId> list);
    const ChannelSummary& fresh_summary(const Document& doc, Entry& entry);

    std::map<std::string, Entry, std::less<>> m_entries;
};

// Messages of several channels, each list shared with the cache that read it: the inbox
// holds every message of the document, and copying them all on each refresh would cost more
// than the rest of the refresh together.
class MessageLists {
  public:
    void append(SharedMessages list) {
        m_size += list->messages.size();
        m_lists.push_back(std::move(list));
    }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    void clear() {
        m_lists.clear();
        m_size = 0;
    }
    // Visits every message, list by list, in order.
    template <class F>
    void for_each(F&& visit) const {
        for (const SharedMessages& list : m_lists)
            for (const Message& message : list->messages) visit(message);
    }
    // Copies every message into one list.
    [[nodiscard]] std::vector<Message> flatten() const;

  private:
    std::vector<SharedMessages> m_lists;
    std::size_t m_size = 0;
};

}  // namespace orvu::chat
