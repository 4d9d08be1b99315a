/*
 * Runs listing, import and save jobs on a thread each and hands their results back through queues
 * in a block of shared state. launch counts the job as running, then starts a thread holding a
 * shared_ptr to that state and a finished flag, and records both. The worker queues its result,
 * then drops the count and sets its flag under the mutex. The UI thread drains results with the
 * take_ methods, and each new launch first joins the threads already flagged, so joins there never
 * wait on unfinished work.
 */
#include "apps/chat/attachments/attachment_workers.hpp"

#include <system_error>

#include "apps/chat/attachments/attachment_save.hpp"

namespace orvu::chat {

AttachmentWorkers::~AttachmentWorkers() {
    wait_idle();
}

template <class F>
bool AttachmentWorkers::launch(F&& work) {
    // Joins finished threads first, so m_threads does not grow with every request.
    reap();
    auto finished = std::make_shared<bool>(false);
    {
        std::lock_guard lock(m_shared->mutex);
        // The count goes up before the thread exists, so busy() never misses a job that was asked
        // for but has not started yet.
        ++m_shared->running;
    }
    try {
        // The thread keeps its own references to the shared state and to its flag.
        std::thread thread([shared = m_shared, finished, work = std::forward<F>(work)]() mutable {
            work(*shared);
            // The count drops only after the result is queued, so busy() stays true from the start
            // until the result is taken.
            std::lock_guard lock(shared->mutex);
            --shared->running;
            *finished = true;
        });
        m_threads.emplace_back(std::move(thread), std::move(finished));
    } catch (const std::system_error&) {
        std::lock_guard lock(m_shared->mutex);
        --m_shared->running;
        return false;
    }
    return true;
}

bool AttachmentWorkers::start_listing(uint64_t request, std::string dir) {
    return launch([request, dir = std::move(dir)](Shared& shared) {
        ListingResult result{request, list_candidates(dir)};
        std::lock_guard lock(shared.mutex);
        shared.listings.push_back(std::move(result));
    });
}

bool AttachmentWorkers::start_import(uint64_t request, std::string dir, std::string path) {
    return launch([request, dir = std::move(dir), path = std::move(path)](Shared& shared) {
        auto store = blob_store::store();
        // store.get() is null when there is no store, and import_file receives it as it is.
        ImportResult result{request, import_file(dir, path, store.get())};
        std::lock_guard lock(shared.mutex);
        shared.imports.push_back(std::move(result));
    });
}

bool AttachmentWorkers::start_save(std::string dir, std::string name, std::string blob) {
    return launch([dir = std::move(dir), name = std::move(name), blob = std::move(blob)](Shared& shared) {
        SaveResult result;
        auto store = blob_store::store();
        // Having no store is reported like a blob that is not stored yet, through the same error
        // branch.
        auto bytes = store ? store->get(blob) : orvu::Result<std::vector<uint8_t>>(orvu::Error{"no store"});
        if (bytes.is_error()) {
            result.notice = "The attachment could not be saved: it is not on this device yet";
        } else {
            auto saved = save_new_file(dir, name, bytes.value());
            result.notice = saved.is_error() ? "The attachment could not be saved: " + saved.error().message
                                             : "Saved to " + saved.value().string();
        }
        std::lock_guard lock(shared.mutex);
        shared.saves.push_back(std::move(result));
    });
}

// Results leave in the order they were queued, which is the order the workers finished.
std::optional<SaveResult> AttachmentWorkers::take_save() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->saves.empty()) return std::nullopt;
    SaveResult result = std::move(m_shared->saves.front());
    m_shared->saves.pop_front();
    return result;
}

std::optional<ListingResult> AttachmentWorkers::take_listing() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->listings.empty()) return std::nullopt;
    ListingResult result = std::move(m_shared->listings.front());
    m_shared->listings.pop_front();
    return result;
}

std::optional<ImportResult> AttachmentWorkers::take_import() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->imports.empty()) return std::nullopt;
    ImportResult result = std::move(m_shared->imports.front());
    m_shared->imports.pop_front();
    return result;
}

// Checks the running count and all three queues under one lock, so a result moving from running to
// queued is never missed.
bool AttachmentWorkers::busy() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running > 0 || !m_shared->listings.empty() || !m_shared->imports.empty() ||
           !m_shared->saves.empty();
}

// Threads whose flag is set have finished their work and only need joining. They are moved out
// under the mutex, because the flags are written under it, and joined after it is released.
void AttachmentWorkers::reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(m_shared->mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->second) {
                done.push_back(std::move(it->first));
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : done) t.join();
}

// Joins every recorded thread in turn, blocking until each returns; the destructor relies on this.
void AttachmentWorkers::wait_idle() {
    for (auto& [thread, finished] : m_threads)
        if (thread.joinable()) thread.join();
    m_threads.clear();
}

}  // namespace orvu::chat
