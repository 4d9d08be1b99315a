/*
 * Runs tick on one background thread every interval; stop sets the flag under the mutex, wakes the
 * wait and joins.
 */
#include "apps/chat/calls/upkeep_ticker.hpp"

namespace chat::calls {

void UpkeepTicker::start(std::function<void()> tick) {
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this, tick = std::move(tick)] {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
            // Tick runs unlocked, so stop can take the mutex meanwhile.
            lock.unlock();
            tick();
            lock.lock();
        }
    });
}

void UpkeepTicker::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

}  // namespace chat::calls
