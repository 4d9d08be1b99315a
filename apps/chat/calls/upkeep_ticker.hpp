#pragma once

// While a call is live its media has to be published and drained even when nothing else
// happens in the window: a thread that calls `tick` every interval until stopped.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace chat::calls {

class UpkeepTicker {
  public:
    static constexpr std::chrono::milliseconds interval{10};

    UpkeepTicker() = default;
    UpkeepTicker(const UpkeepTicker&) = delete;
    UpkeepTicker& operator=(const UpkeepTicker&) = delete;
    ~UpkeepTicker() { stop(); }

    void start(std::function<void()> tick);
    void stop();
    [[nodiscard]] bool running() const { return m_thread.joinable(); }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace chat::calls
