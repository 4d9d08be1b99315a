/*
 * Keeps the publish and subscribe lists that both transports share as plain vectors, and adds an
 * entry only when no equal entry is already present.
 */
#include "apps/chat/media/media_transport.hpp"

#include <algorithm>

namespace chat::media {

void MediaBookkeeping::publish(MediaKind kind) {
    if (std::find(m_published.begin(), m_published.end(), kind) == m_published.end())
        m_published.push_back(kind);
}

void MediaBookkeeping::unpublish(MediaKind kind) {
    // Removes every copy; unpublishing a kind that was never published does nothing.
    std::erase(m_published, kind);
}

void MediaBookkeeping::subscribe(std::string_view user_id, MediaKind kind) {
    auto match = [&](const auto& entry) { return entry.first == user_id && entry.second == kind; };
    if (std::none_of(m_subscriptions.begin(), m_subscriptions.end(), match))
        m_subscriptions.emplace_back(std::string(user_id), kind);
}

}  // namespace chat::media
