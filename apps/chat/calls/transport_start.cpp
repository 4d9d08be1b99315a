/*
 * Runs a transport factory on a thread of its own and hands the result to the UI thread through a
 * mutex-guarded slot held by a shared_ptr; that pointer being set is what "running" means. poll
 * either takes the result and joins, or, after the deadline, detaches and reports a time-out. The
 * detached thread keeps its own reference to the slot, so a late result is stored there and
 * dropped with it.
 */
#include "apps/chat/calls/transport_start.hpp"

namespace chat::calls {

TransportStart::~TransportStart() {
    // A start still running is left to finish on its own; it holds what it needs.
    if (m_thread.joinable()) m_thread.detach();
}

void TransportStart::begin(TransportFactory factory, std::function<void()> on_done) {
    // A second begin while one is running is ignored.
    if (m_shared) return;
    if (m_thread.joinable()) m_thread.detach();
    m_shared = std::make_shared<Shared>();
    m_deadline = std::chrono::steady_clock::now() + time_limit;
    m_thread = std::thread([shared = m_shared, factory = std::move(factory), on_done = std::move(on_done)] {
        auto result = factory();
        {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
        }
        // on_done runs after the result is stored and outside the lock, so the woken UI thread
        // finds it.
        if (on_done) on_done();
    });
}

std::optional<orvu::Result<std::unique_ptr<media::MediaTransport>>> TransportStart::poll(
    std::chrono::steady_clock::time_point now) {
    if (!m_shared) return std::nullopt;
    std::optional<orvu::Result<std::unique_ptr<media::MediaTransport>>> out;
    {
        std::lock_guard lock(m_shared->mutex);
        out = std::move(m_shared->result);
    }
    if (out) {
        // The join waits at most for on_done to return, since the result is already stored.
        m_thread.join();
        m_shared.reset();
        return out;
    }
    // Before the deadline an empty slot just means the start is still running.
    if (now < m_deadline) return std::nullopt;
    m_thread.detach();
    m_shared.reset();
    return orvu::Result<std::unique_ptr<media::MediaTransport>>(
        orvu::Error::from("starting the network for calls took too long"));
}

}  // namespace chat::calls
