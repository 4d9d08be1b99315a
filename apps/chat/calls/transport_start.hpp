#pragma once

// Starting the peer-to-peer transport without freezing the window: the start runs on a
// thread of its own and the UI thread looks for its result on every sync. A start that has
// not finished after about two seconds is given up (its thread finishes on its own and the
// late transport is dropped) and counts as a failure.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "apps/chat/media/media_transport.hpp"
#include "base/result.hpp"

namespace chat::calls {

using TransportFactory = std::function<orvu::Result<std::unique_ptr<media::MediaTransport>>()>;

class TransportStart {
  public:
    static constexpr std::chrono::milliseconds time_limit{2000};

    TransportStart() = default;
    TransportStart(const TransportStart&) = delete;
    TransportStart& operator=(const TransportStart&) = delete;
    ~TransportStart();

    // Starts `factory` on its own thread; `on_done` is called on that thread when it finishes
    // (to wake the event loop). Does nothing while a start is running.
    void begin(TransportFactory factory, std::function<void()> on_done = {});
    [[nodiscard]] bool running() const { return m_shared != nullptr; }

    // The outcome once there is one: the transport, or the reason it could not start (an
    // error of its own, or the time limit). Nothing while the start is still running.
    std::optional<orvu::Result<std::unique_ptr<media::MediaTransport>>> poll(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  private:
    struct Shared {
        std::mutex mutex;
        std::optional<orvu::Result<std::unique_ptr<media::MediaTransport>>> result;
    };
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace chat::calls
