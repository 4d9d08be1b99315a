#pragma once

// The loopback media transport: no network, no device. Whatever is sent comes back on the next
// drain, so a call works (and is drawn) in screenshot mode and in tests.

#include <deque>

#include "apps/chat/media/media_transport.hpp"

namespace chat::media {

class LoopbackTransport final : public MediaTransport {
  public:
    static constexpr std::size_t capacity = 128;
    static constexpr std::string_view own_ticket = "sim://local";

    [[nodiscard]] std::string ticket() const override { return std::string(own_ticket); }
    bool connect(std::string_view) override { return true; }
    void retain_peers(std::span<const std::string>) override {}
    void publish(MediaKind kind) override { m_bookkeeping.publish(kind); }
    void unpublish(MediaKind kind) override { m_bookkeeping.unpublish(kind); }
    void subscribe(std::string_view user_id, MediaKind kind) override {
        m_bookkeeping.subscribe(user_id, kind);
    }
    bool send(const MediaPacket& packet) override;
    std::vector<ReceivedPacket> drain() override;
    void clear_incoming() override { m_queue.clear(); }
    void set_on_arrival(std::function<void()> on_arrival) override { m_on_arrival = std::move(on_arrival); }
    [[nodiscard]] const std::vector<MediaKind>& published() const override {
        return m_bookkeeping.published();
    }
    [[nodiscard]] const std::vector<std::pair<std::string, MediaKind>>& subscriptions() const override {
        return m_bookkeeping.subscriptions();
    }

  private:
    MediaBookkeeping m_bookkeeping;
    std::deque<MediaPacket> m_queue;
    std::function<void()> m_on_arrival;
};

}  // namespace chat::media
