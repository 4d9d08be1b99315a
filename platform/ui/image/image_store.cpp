/*
 * Caches decoded pictures keyed by their source string and fills the cache from one background
 * thread. get() answers from the cache at once, and for a new source it adds a pending entry and
 * queues it. The worker picks the loader with the longest matching prefix, then fetches and
 * decodes without holding the lock. It then stores a ready or failed entry and drops the least
 * recently asked pictures that go over the memory budget. The destructor stops the worker and
 * joins it, and still-queued sources are never loaded.
 */
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "image/image_impl.hpp"

namespace orvu_ui {

namespace {

constexpr uint64_t max_file_bytes = 256ull * 1024 * 1024;
constexpr uint64_t default_budget_bytes = 384ull * 1024 * 1024;

std::optional<std::vector<uint8_t>> read_local_file(std::string_view source) {
    std::string path(source.substr(std::string_view("file://").size()));
    // Opening at the end lets tellg report the size. If tellg fails, its -1 becomes a huge
    // unsigned value and the size check rejects it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    auto size = static_cast<uint64_t>(in.tellg());
    if (size > max_file_bytes) return std::nullopt;
    std::vector<uint8_t> bytes(size);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

}  // namespace

// One worker thread decodes sources in the order they were first asked for. The mutex
// guards the entries, the queue and the loaders; loading and decoding run outside it.
struct ImageStore::Impl {
    struct Entry {
        enum class State { Pending, Ready, Failed } state = State::Pending;
        std::shared_ptr<const Image> image;
        std::string error;
        uint64_t last_asked = 0;  // value of `asks` at the latest get()
    };

    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable became_idle;
    std::unordered_map<std::string, Entry> entries;
    std::deque<std::string> queue;
    std::map<std::string, ImageLoader, std::greater<>> loaders;  // longest prefix first among equal starts
    bool busy = false;
    bool stopping = false;
    uint64_t asks = 0;
    uint64_t budget_bytes = default_budget_bytes;
    uint64_t ready_bytes = 0;  // pixels of the ready pictures held

    // Four bytes per ARGB pixel. Pending and failed entries hold no image and count zero.
    static uint64_t bytes_of(const Entry& e) { return e.image ? e.image->pixels().size() * 4 : 0; }

    // Drops the pictures asked for least recently until the ready ones fit the budget; the
    // newest picture always stays. A dropped source loads again when it is next asked for.
    void evict_over_budget(const std::string& keep) {
        // Each round rescans every entry for the ready one with the lowest last_asked; pending and
        // failed entries are never dropped. If only the kept picture is left, the loop returns
        // with ready_bytes still over budget.
        while (ready_bytes > budget_bytes) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.state == Entry::State::Ready && it->first != keep &&
                    (oldest == entries.end() || it->second.last_asked < oldest->second.last_asked))
                    oldest = it;
            if (oldest == entries.end()) return;
            ready_bytes -= bytes_of(oldest->second);
            entries.erase(oldest);
        }
    }
    std::thread worker;

    ImageLoader loader_for(std::string_view source) const {
        const ImageLoader* best = nullptr;
        size_t best_length = 0;
        // Every prefix is checked and the longest match wins, whatever the map order. No match
        // gives an empty loader, which run() records as a failure.
        for (const auto& [prefix, loader] : loaders)
            if (source.substr(0, prefix.size()) == prefix &&
                (best == nullptr || prefix.size() > best_length)) {
                best = &loader;
                best_length = prefix.size();
            }
        return best ? *best : ImageLoader{};
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            work_ready.wait(lock, [this] { return stopping || !queue.empty(); });
            // Stopping is checked before the queue, so sources still queued are abandoned at
            // shutdown.
            if (stopping) return;
            std::string source = std::move(queue.front());
            queue.pop_front();
            // busy is set while still locked, so is_idle() never sees an empty queue and a free
            // worker while a picture is in flight.
            busy = true;
            // The loader is copied under the lock, so a register_loader() call during the load
            // does not change it.
            ImageLoader loader = loader_for(source);
            lock.unlock();

            Entry result;
            std::optional<std::vector<uint8_t>> bytes;
            // A loader belongs to the application; whatever it throws stays on this thread.
            try {
                if (loader) bytes = loader(source);
            } catch (...) {
                bytes.reset();
            }
            if (!loader) {
                result = {Entry::State::Failed, nullptr, "no loader for this source"};
            } else if (!bytes) {
                result = {Entry::State::Failed, nullptr, "the source gave no bytes"};
            } else {
                auto decoded = decode_image(*bytes);
                if (decoded.is_error())
                    result = {Entry::State::Failed, nullptr, decoded.error().message};
                else
                    result = {Entry::State::Ready, decoded.release_value(), {}};
            }

            lock.lock();
            // Pending entries are never evicted, so this finds the entry get() made. Copying its
            // last_asked keeps the asks made during loading.
            result.last_asked = entries[source].last_asked;
            // Adding the size before evicting makes the new picture count toward the budget while
            // it is itself protected.
            ready_bytes += bytes_of(result);
            entries[source] = std::move(result);
            evict_over_budget(source);
            busy = false;
            if (queue.empty()) became_idle.notify_all();
        }
    }
};

ImageStore::ImageStore() : m_impl(std::make_unique<Impl>()) {
    m_impl->loaders.emplace("file://", read_local_file);
    // The worker holds a raw Impl pointer, which stays valid because the destructor joins the
    // worker before m_impl is freed.
    m_impl->worker = std::thread([impl = m_impl.get()] { impl->run(); });
}

ImageStore::~ImageStore() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->work_ready.notify_all();
    m_impl->worker.join();
}

void ImageStore::register_loader(std::string prefix, ImageLoader loader) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->loaders[std::move(prefix)] = std::move(loader);
}

ImageStore::Lookup ImageStore::get(std::string_view source) {
    std::lock_guard lock(m_impl->mutex);
    // Hits and misses both advance the tick, which gives the recency order that eviction uses.
    uint64_t tick = ++m_impl->asks;
    auto found = m_impl->entries.find(std::string(source));
    if (found != m_impl->entries.end()) {
        found->second.last_asked = tick;
        return {found->second.image, found->second.state == Impl::Entry::State::Failed};
    }
    Impl::Entry entry;
    entry.last_asked = tick;
    m_impl->entries.emplace(std::string(source), std::move(entry));
    m_impl->queue.emplace_back(source);
    m_impl->work_ready.notify_one();
    return {};
}

void ImageStore::set_memory_budget(uint64_t bytes) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->budget_bytes = bytes;
    // A lowered budget evicts at once, not at the next finished decode.
    m_impl->evict_over_budget({});
}

bool ImageStore::is_idle() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queue.empty() && !m_impl->busy;
}

bool ImageStore::block_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_impl->mutex);
    // The predicate is checked first, so an already idle store returns true at once. A false
    // result means the limit passed with work left.
    return m_impl->became_idle.wait_for(lock, limit,
                                        [this] { return m_impl->queue.empty() && !m_impl->busy; });
}

std::optional<std::string> ImageStore::failure(std::string_view source) const {
    std::lock_guard lock(m_impl->mutex);
    auto found = m_impl->entries.find(std::string(source));
    // Unknown, pending and ready sources all give no message, and an evicted source counts as
    // unknown.
    if (found == m_impl->entries.end() || found->second.state != Impl::Entry::State::Failed)
        return std::nullopt;
    return found->second.error;
}

}  // namespace orvu_ui
