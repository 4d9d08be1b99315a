#pragma once

// The listing and import workers: each request runs on a thread of its own and leaves its
// result, tagged with the request id, in a queue the UI thread empties at its own pace.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/chat/attachments/candidate_listing.hpp"
#include "apps/chat/attachments/file_import.hpp"

namespace orvu::chat {

struct ListingResult {
    uint64_t request = 0;
    orvu::Result<std::vector<AttachmentCandidate>> outcome;
};

struct ImportResult {
    uint64_t request = 0;
    orvu::Result<ImportedFile> outcome;
};

// The notice a finished save leaves.
struct SaveResult {
    std::string notice;
};

class AttachmentWorkers {
  public:
    AttachmentWorkers() = default;
    AttachmentWorkers(const AttachmentWorkers&) = delete;
    AttachmentWorkers& operator=(const AttachmentWorkers&) = delete;
    ~AttachmentWorkers();  // waits for running workers: their work is bounded

    // False when no thread could be started; nothing is then queued for the request.
    bool start_listing(uint64_t request, std::string dir);
    bool start_import(uint64_t request, std::string dir, std::string path);
    // Copies the stored bytes of `blob` into a new file named after `name` in `dir`.
    bool start_save(std::string dir, std::string name, std::string blob);

    [[nodiscard]] std::optional<ListingResult> take_listing();
    [[nodiscard]] std::optional<ImportResult> take_import();
    [[nodiscard]] std::optional<SaveResult> take_save();

    // Whether a worker is still running or a result waits to be taken.
    [[nodiscard]] bool busy() const;

    // Waits until every started worker has finished (tests).
    void wait_idle();

  private:
    struct Shared {
        std::mutex mutex;
        std::deque<ListingResult> listings;
        std::deque<ImportResult> imports;
        std::deque<SaveResult> saves;
        int running = 0;
    };
    template <class F>
    bool launch(F&& work);
    void reap();

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::vector<std::pair<std::thread, std::shared_ptr<bool>>> m_threads;  // bool: finished (under mutex)
};

}  // namespace orvu::chat
