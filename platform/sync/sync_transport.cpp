/*
 * Does all socket work on one background thread, which talks to the owner's thread through two
 * queues under one mutex. Public calls queue Commands and write the eventfd to wake poll. The
 * thread applies the commands, drives each link, and publishes TransportEvents that take_events()
 * swaps out. A Link goes through Waiting, Connecting, Handshaking, Open and Closing, and
 * `deadline` is a different timer in each state. Outgoing links that may reconnect go back to
 * Waiting with a jittered, doubling backoff. While unread LinkMessage bytes reach
 * max_waiting_bytes, links are polled without accepting input.
 */
#include "platform/sync/sync_transport.hpp"

#include "platform/sync/websocket_link.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

// Sections: commands and events (both threads) · links and listeners (network thread
// only) · the loop.

namespace orvu::sync {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The id is drawn on the calling thread by next_id() before queuing, so the caller can use it at
// once.
struct ConnectCommand {
    LinkId id;
    ConnectOptions options;
};
struct ListenCommand {
    LinkId id;
    ListenOptions options;
};
struct SendCommand {
    LinkId id;
    Bytes message;
};
struct CloseCommand {
    LinkId id;
};
using Command = std::variant<ConnectCommand, ListenCommand, SendCommand, CloseCommand>;

// Lets a shared_ptr free the GnuTLS credentials when the last listener or link holding them goes.
struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_st* credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};

struct Listener {
    // Non-blocking listening socket, closed by a CloseCommand or by ~Impl.
    int fd = -1;
    // Shared with the links it accepted, which may outlive it by a little while closing.
    std::shared_ptr<gnutls_certificate_credentials_st> credentials;
    // Handed to the settings of each link this listener accepts.
    std::optional<std::string> bearer_token;
};

struct Link {
    enum class State : uint8_t { Waiting, Connecting, Handshaking, Open, Closing };
    // 0 for a link we connected; otherwise the id of the listener that accepted it.
    LinkId listener = 0;
    std::optional<ConnectOptions> options;  // set: we connected, and may connect again
    WebSocketUrl url;
    State state = State::Waiting;
    Clock::time_point
        deadline;  // Waiting: next try; Connecting/Handshaking/Closing: give up; Open: keepalive
    // The base pause before the next retry; fail() doubles it after each failure, up to
    // longest_retry.
    milliseconds backoff{0};
    // Lets fail() tell whether the link stayed open for at least keepalive before it dropped.
    Clock::time_point opened_at;
    // Filled by the latest lookup and tried in order from next_address.
    std::vector<sockaddr_storage> addresses;
    size_t next_address = 0;
    // The latest socket or connect error, added to the failure message once every address has
    // failed.
    std::string last_error;
    // Non-blocking socket whose connect is pending; -1 at other times. It is closed here until
    // finish_connecting hands it to WebSocketLink::start.
    int connecting_fd = -1;
    std::shared_ptr<gnutls_certificate_credentials_st> credentials;  // before `ws`: outlives it
    std::unique_ptr<WebSocketLink> ws;
};

std::string errno_text(int error) {
    return std::strerror(error);
}

}  // namespace

struct SyncTransport::Impl {
    TransportLimits limits;
    // Called on the network thread after each publish, outside the mutex.
    std::function<void()> on_events_ready;
    // Eventfd; each write wakes the network thread's poll.
    int wake_fd = -1;

    // Shared between the threads, under `mutex`.
    std::mutex mutex;
    // Notified by publish() for wait_for_events().
    std::condition_variable events_waiting;
    std::deque<Command> commands;
    std::vector<TransportEvent> events;
    // Total LinkMessage bytes published since the last take_events(); it drives the input pause.
    size_t waiting_bytes = 0;
    bool stopping = false;
    // One counter for caller-made ids and accepted links, so listener and link ids never collide.
    LinkId last_id = 0;

    // The network thread's own.
    std::map<LinkId, Listener> listeners;
    std::map<LinkId, Link> links;
    // Collected during one pass and moved under the lock in publish(), so the mutex is taken once
    // per pass rather than once per event.
    std::vector<TransportEvent> new_events;
    size_t new_event_bytes = 0;

    std::thread thread;  // last: starts once the rest is built

    // Runs after ~SyncTransport has joined the thread, so the maps meant for the network thread
    // are touched without the lock.
    ~Impl() {
        for (auto& [id, link] : links)
            if (link.connecting_fd >= 0) ::close(link.connecting_fd);
        links.clear();
        for (auto& [id, listener] : listeners) ::close(listener.fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Called on the owner's thread; the network thread takes the same lock for accepted links.
    LinkId next_id() {
        std::lock_guard lock(mutex);
        return ++last_id;
    }

    void push(Command command) {
        {
            std::lock_guard lock(mutex);
            // Only the queue is locked. The eventfd write follows it, so the woken loop finds the
            // command, and a failed write is ignored.
            commands.push_back(std::move(command));
        }
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }

    void emit(TransportEvent event) {
        // Called only on the network thread; message bytes count toward the input pause.
        if (auto* message = std::get_if<LinkMessage>(&event)) new_event_bytes += message->message.size();
        new_events.push_back(std::move(event));
    }

    void publish() {
        if (new_events.empty()) return;
        {
            std::lock_guard lock(mutex);
            for (auto& event : new_events) events.push_back(std::move(event));
            waiting_bytes += new_event_bytes;
        }
        new_events.clear();
        new_event_bytes = 0;
        events_waiting.notify_all();
        // Called after the lock is released, so the callback may call take_events() without
        // deadlock.
        if (on_events_ready) on_events_ready();
    }

    // --- Commands ---

    void apply(Command& command) {
        std::visit([this](auto& c) { apply_one(c); }, command);
    }

    void apply_one(ConnectCommand& c) {
        Link link;
        // An address that does not parse gets a final LinkClosed and is never added, so the link
        // never exists here.
        auto url = WebSocketUrl::parse(c.options.url);
        link.options = std::move(c.options);
        if (!url) {
            emit(LinkClosed{c.id, "not a ws:// or wss:// address", std::nullopt});
            return;
        }
        link.url = *url;
        link.backoff = limits.first_retry;
        // A deadline of now, with the first attempt started right away.
        link.deadline = Clock::now();
        links.emplace(c.id, std::move(link));
        start_attempt(c.id, links.at(c.id));
    }

    void apply_one(ListenCommand& c) {
        auto failed = [&](std::string message) { emit(ListenerFailed{c.id, std::move(message)}); };
        sockaddr_storage address{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        // Only literal IPv4 or IPv6 addresses are accepted, with no name lookup.
        if (inet_pton(AF_INET, c.options.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(c.options.port);
            length = sizeof *v4;
        } else if (inet_pton(AF_INET6, c.options.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(c.options.port);
            length = sizeof *v6;
        } else {
            return failed("\"" + c.options.address + "\" is not an IP address");
        }
        Listener listener;
        listener.bearer_token = c.options.bearer_token;
        // Credentials load before any socket is opened. On failure the shared_ptr frees what was
        // allocated when `listener` goes out of scope.
        if (c.options.tls) {
            gnutls_certificate_credentials_t raw = nullptr;
            if (gnutls_certificate_allocate_credentials(&raw) < 0)
                return failed("cannot hold TLS credentials");
            listener.credentials.reset(raw, CredentialsDeleter{});
            auto& pem = *c.options.tls;
            gnutls_datum_t cert{reinterpret_cast<unsigned char*>(pem.certificate_pem.data()),
                                static_cast<unsigned>(pem.certificate_pem.size())};
            gnutls_datum_t key{reinterpret_cast<unsigned char*>(pem.private_key_pem.data()),
                               static_cast<unsigned>(pem.private_key_pem.size())};
            if (int rc = gnutls_certificate_set_x509_key_mem(raw, &cert, &key, GNUTLS_X509_FMT_PEM); rc < 0)
                return failed(std::string("the certificate or its key is unusable: ") + gnutls_strerror(rc));
        }
        int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return failed("cannot open a socket: " + errno_text(errno));
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Backlog of 64 pending connections.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
            int error = errno;
            ::close(fd);
            return failed("cannot listen on " + c.options.address + " port " +
                          std::to_string(c.options.port) + ": " + errno_text(error));
        }
        sockaddr_storage bound{};
        socklen_t bound_length = sizeof bound;
        // The port is read back, so a request for port 0 reports the one the system chose in
        // ListenerReady.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
        uint16_t port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        listener.fd = fd;
        listeners.emplace(c.id, std::move(listener));
        emit(ListenerReady{c.id, port});
    }

    void apply_one(SendCommand& c) {
        auto it = links.find(c.id);
        // Dropped silently unless the link is Open, including messages queued during a handshake
        // or a retry pause.
        if (it != links.end() && it->second.state == Link::State::Open) it->second.ws->send(c.message);
    }

    void apply_one(CloseCommand& c) {
        // The id may name a listener or a link, and an unknown id does nothing. Closing a listener
        // starts closing every link it accepted.
        if (auto it = listeners.find(c.id); it != listeners.end()) {
            ::close(it->second.fd);
            listeners.erase(it);
            for (auto& [id, link] : links)
                if (link.listener == c.id) begin_closing(link);
            return;
        }
        if (auto it = links.find(c.id); it != links.end()) begin_closing(it->second);
    }

    void begin_closing(Link& link) {
        // With no options, fail() will not retry. The WebSocket gets one second to close before
        // check_timer erases the link, and a Waiting link with no socket is simply erased at that
        // deadline.
        link.options.reset();
        if (link.connecting_fd >= 0) {
            ::close(link.connecting_fd);
            link.connecting_fd = -1;
        }
        if (link.ws) link.ws->close();
        link.state = Link::State::Closing;
        link.deadline = Clock::now() + milliseconds(1000);
    }

    // --- Outgoing links ---

    void start_attempt(LinkId id, Link& link) {
        // Each attempt does a fresh lookup. The handshake_timeout deadline set below covers all
        // addresses, the connects and the WebSocket handshake together.
        link.addresses.clear();
        link.next_address = 0;
        link.last_error.clear();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        // Blocks this thread while the name is looked up; addresses in invitations are
        // usually literals, and nothing else here waits on the UI.
        int rc = getaddrinfo(link.url.host.c_str(), std::to_string(link.url.port).c_str(), &hints, &found);
        // A lookup failure goes through fail(), so a reconnecting link tries again later.
        if (rc != 0)
            return fail(id, link, LinkFailure{"cannot find " + link.url.host + ": " + gai_strerror(rc)});
        for (addrinfo* a = found; a; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof address));
            link.addresses.push_back(address);
        }
        freeaddrinfo(found);
        link.deadline = Clock::now() + limits.handshake_timeout;
        try_next_address(id, link);
    }

    void try_next_address(LinkId id, Link& link) {
        // The first connect that completes or is in progress ends the loop; poll's POLLOUT then
        // reaches finish_connecting. The deadline is not reset between addresses.
        while (link.next_address < link.addresses.size()) {
            const sockaddr_storage& address = link.addresses[link.next_address++];
            socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                link.last_error = errno_text(errno);
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                errno == EINPROGRESS) {
                link.connecting_fd = fd;
                link.state = Link::State::Connecting;
                return;
            }
            link.last_error = errno_text(errno);
            ::close(fd);
        }
        fail(id, link,
             LinkFailure{"cannot connect to " + link.url.host_header() +
                         (link.last_error.empty() ? std::string() : ": " + link.last_error)});
    }

    void finish_connecting(LinkId id, Link& link) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR reports how the non-blocking connect ended. A failure moves on to the next
        // address within the same deadline.
        getsockopt(link.connecting_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            ::close(link.connecting_fd);
            link.connecting_fd = -1;
            link.last_error = errno_text(error);
            return try_next_address(id, link);
        }
        // Cleared before start(), so fail() never closes a socket already handed to the WebSocket
        // link.
        int fd = std::exchange(link.connecting_fd, -1);
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        WebSocketLinkSettings settings;
        settings.role = WebSocketLinkSettings::Role::Client;
        settings.url = link.url;
        settings.pinned_fingerprint = link.options->pinned_fingerprint;
        settings.bearer_token = link.options->bearer_token;
        settings.max_message_bytes = limits.max_message_bytes;
        auto started = WebSocketLink::start(fd, std::move(settings));
        if (started.is_error()) return fail(id, link, LinkFailure{started.error().message});
        link.ws = started.release_value();
        link.state = Link::State::Handshaking;
        // Driven at once, so the client's handshake starts without waiting for a poll.
        drive(id, link, false);
    }

    // A link that failed or dropped: tried again later if it is ours to try, else gone.
    void fail(LinkId id, Link& link, LinkFailure failure) {
        // Four outcomes: a Closing link is erased silently; an accepted one reports LinkClosed
        // only if the session saw it open; one without reconnect, or with a permanent failure, is
        // closed for good; anything else waits and retries.
        bool was_open = link.state == Link::State::Open;
        link.ws.reset();
        if (link.connecting_fd >= 0) {
            ::close(link.connecting_fd);
            link.connecting_fd = -1;
        }
        if (link.state == Link::State::Closing) {
            link.options.reset();
            link.state = Link::State::Waiting;
            links.erase(id);
            return;
        }
        if (!link.options) {
            // Accepted: announced only once it was open.
            if (was_open) emit(LinkClosed{id, std::move(failure.message), std::nullopt});
            links.erase(id);
            return;
        }
        if (!link.options->reconnect || failure.permanent) {
            emit(LinkClosed{id, std::move(failure.message), std::nullopt});
            links.erase(id);
            return;
        }
        // A link that stayed up a while starts counting again from the first pause.
        if (was_open && Clock::now() - link.opened_at >= limits.keepalive) link.backoff = limits.first_retry;
        uint32_t jitter = 0;
        gnutls_rnd(GNUTLS_RND_NONCE, &jitter, sizeof jitter);
        // The pause is the backoff plus up to a quarter more. Example: backoff 1000 ms and jitter
        // % 1000 = 500 give 1000 + 250 * 500 / 1000 = 1125 ms, and the backoff becomes 2000 ms.
        milliseconds pause = link.backoff + milliseconds(link.backoff.count() / 4 * (jitter % 1000) / 1000);
        link.backoff = std::min(link.backoff * 2, limits.longest_retry);
        link.state = Link::State::Waiting;
        link.deadline = Clock::now() + pause;
        emit(LinkClosed{id, std::move(failure.message), pause});
    }

    // --- Incoming links ---

    void accept_from(LinkId listener_id, Listener& listener) {
        // Accepts until accept4 fails, which on a non-blocking listener includes having nothing
        // left to accept.
        while (true) {
            int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            size_t count = 0;
            for (const auto& [id, link] : links) count += link.listener == listener_id;
            // Past the cap for this listener, new sockets are closed at once.
            if (count >= limits.max_incoming_links) {
                ::close(fd);
                continue;
            }
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            WebSocketLinkSettings settings;
            settings.role = WebSocketLinkSettings::Role::Server;
            settings.bearer_token = listener.bearer_token;
            settings.server_credentials = listener.credentials.get();
            settings.max_message_bytes = limits.max_message_bytes;
            auto started = WebSocketLink::start(fd, std::move(settings));
            if (started.is_error()) continue;  // start() closed the socket
            Link link;
            link.listener = listener_id;
            // The link shares the listener's credentials, so they outlive a listener closed first.
            link.credentials = listener.credentials;
            link.ws = started.release_value();
            link.state = Link::State::Handshaking;
            link.deadline = Clock::now() + limits.handshake_timeout;
            LinkId id;
            {
                std::lock_guard lock(mutex);
                id = ++last_id;
            }
            links.emplace(id, std::move(link));
        }
    }

    // --- Driving one link ---

    void drive(LinkId id, Link& link, bool readable) {
        std::vector<Bytes> messages;
        // Messages decoded in this step come back in `messages`, even when an error is also
        // returned.
        auto result = link.ws->advance(readable, messages);
        // While closing, the link only waits for the WebSocket to finish or fail, and its messages
        // are dropped.
        if (link.state == Link::State::Closing) {
            if (result.is_error() || link.ws->is_finished()) links.erase(id);
            return;
        }
        if (link.state == Link::State::Handshaking && link.ws->is_open()) {
            link.state = Link::State::Open;
            link.opened_at = Clock::now();
            link.deadline = link.opened_at + limits.keepalive;
            // LinkOpened is emitted before this step's messages, so the session always sees the
            // link open first.
            emit(LinkOpened{id, link.listener});
        }
        // Messages that arrived before an error are delivered ahead of fail()'s LinkClosed.
        for (auto& message : messages) emit(LinkMessage{id, std::move(message)});
        if (result.is_error()) return fail(id, link, result.release_error());
        if (link.ws->is_finished()) {
            if (link.state == Link::State::Open) return fail(id, link, LinkFailure{"the connection closed"});
            links.erase(id);  // a refusal we wrote out
        }
    }

    void check_timer(LinkId id, Link& link, Clock::time_point now) {
        if (now < link.deadline) return;
        switch (link.state) {
            case Link::State::Waiting:
                return start_attempt(id, link);
            case Link::State::Connecting:
            case Link::State::Handshaking:
                return fail(id, link,
                            LinkFailure{"timed out connecting to " +
                                        (link.options ? link.url.host_header() : std::string("a peer"))});
            case Link::State::Closing:
                links.erase(id);
                return;
            case Link::State::Open:
                // Example: with a keepalive of 20 s, a ping goes out after 20 s of silence and the
                // link fails after 60 s.
                if (now - link.ws->last_heard() >= 3 * limits.keepalive)
                    return fail(id, link, LinkFailure{"the peer stopped answering"});
                if (now - link.ws->last_heard() >= limits.keepalive) link.ws->ping();
                link.deadline = now + limits.keepalive;
                return;
        }
    }

    // --- The loop ---

    void run() {
        std::vector<pollfd> fds;
        std::vector<LinkId> owners;  // the listener or link of each entry past the first
        while (true) {
            std::deque<Command> batch;
            bool accept_input;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // All queued commands are taken at once, so the lock is not held while they are
                // applied.
                batch.swap(commands);
                // The input pause is decided once per pass from the unread byte total.
                accept_input = waiting_bytes < limits.max_waiting_bytes;
            }
            for (auto& command : batch) apply(command);

            Clock::time_point now = Clock::now();
            for (auto it = links.begin(); it != links.end();) {
                LinkId id = it->first;
                ++it;  // check_timer may erase the link
                check_timer(id, links.at(id), now);
            }
            // Published before poll, so events from commands and timers do not wait for network
            // activity.
            publish();

            // The eventfd is always entry 0.
            fds.assign(1, pollfd{wake_fd, POLLIN, 0});
            owners.assign(1, 0);
            for (auto& [id, listener] : listeners) {
                fds.push_back({listener.fd, POLLIN, 0});
                owners.push_back(id);
            }
            Clock::time_point wake_at = Clock::time_point::max();
            bool buffered = false;
            for (auto& [id, link] : links) {
                wake_at = std::min(wake_at, link.deadline);
                if (link.state == Link::State::Connecting) {
                    fds.push_back({link.connecting_fd, POLLOUT, 0});
                    owners.push_back(id);
                } else if (link.ws) {
                    short wanted = link.ws->wanted_events(accept_input);
                    // Input a link already holds may not show on the socket, so poll must not
                    // block while such input can be handled.
                    buffered |= accept_input && link.ws->has_buffered_input();
                    fds.push_back({link.ws->fd(), wanted, 0});
                    owners.push_back(id);
                }
            }
            int timeout = -1;
            if (buffered) {
                timeout = 0;
            } else if (wake_at != Clock::time_point::max()) {
                // One millisecond is added so that rounding down does not wake just before the
                // deadline. Example: 2.4 ms left gives 2 + 1 = 3 ms, clamped to between 0 and 60
                // s.
                auto left = std::chrono::duration_cast<milliseconds>(wake_at - Clock::now()).count() + 1;
                timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
            }
            // Any poll failure other than an interrupt ends the thread, and no further events are
            // published.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

            if (fds[0].revents & POLLIN) {
                uint64_t count;
                // Reading empties the eventfd counter, so the next poll can block again.
                [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                LinkId id = owners[i];
                // Listeners are looked up first since ids share one counter. Entries whose owner
                // was erased in this pass are skipped.
                if (auto listener = listeners.find(id); listener != listeners.end()) {
                    if (fds[i].revents & POLLIN) accept_from(id, listener->second);
                    continue;
                }
                auto it = links.find(id);
                if (it == links.end()) continue;
                Link& link = it->second;
                short revents = fds[i].revents;
                if (link.state == Link::State::Connecting) {
                    // Any revents, including error or hang-up, finish the connect, and SO_ERROR
                    // decides the result.
                    if (revents) finish_connecting(id, link);
                    continue;
                }
                if (!link.ws) continue;
                // Hang-up and error count as readable, so advance() sees them.
                bool readable = revents & (POLLIN | POLLHUP | POLLERR);
                bool writable = revents & (POLLOUT | POLLERR);
                if (readable || writable || (accept_input && link.ws->has_buffered_input()))
                    drive(id, link, readable);
            }
            publish();
        }
    }
};

SyncTransport::SyncTransport(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<SyncTransport>> SyncTransport::create(TransportLimits limits,
                                                             std::function<void()> on_events_ready) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->on_events_ready = std::move(on_events_ready);
    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0) return Error::from("cannot start the sync network thread: " + errno_text(errno));
    Impl& running = *impl;
    // The thread holds a reference to Impl, which keeps its address when the unique_ptr moves into
    // SyncTransport.
    impl->thread = std::thread([&running] { running.run(); });
    return std::unique_ptr<SyncTransport>(new SyncTransport(std::move(impl)));
}

SyncTransport::~SyncTransport() {
    {
        std::lock_guard lock(m_impl->mutex);
        // run() checks the flag at the top of each pass; the eventfd write wakes it from poll.
        // Until the join, on_events_ready may still be called.
        m_impl->stopping = true;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_impl->wake_fd, &one, sizeof one);
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

// Returns before anything happens on the network; a failure arrives later as LinkClosed.
LinkId SyncTransport::connect(ConnectOptions options) {
    LinkId id = m_impl->next_id();
    m_impl->push(ConnectCommand{id, std::move(options)});
    return id;
}

LinkId SyncTransport::listen(ListenOptions options) {
    LinkId id = m_impl->next_id();
    m_impl->push(ListenCommand{id, std::move(options)});
    return id;
}

void SyncTransport::send(LinkId link, Bytes message) {
    m_impl->push(SendCommand{link, std::move(message)});
}

void SyncTransport::close(LinkId id) {
    m_impl->push(CloseCommand{id});
}

std::vector<TransportEvent> SyncTransport::take_events() {
    std::vector<TransportEvent> out;
    {
        std::lock_guard lock(m_impl->mutex);
        out.swap(m_impl->events);
        // Resetting the byte count ends any input pause, and the following eventfd write makes the
        // loop notice that.
        m_impl->waiting_bytes = 0;
    }
    // Reading may have paused for the queue to drain.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_impl->wake_fd, &one, sizeof one);
    return out;
}

bool SyncTransport::wait_for_events(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_impl->mutex);
    // True when events are already waiting or arrive within the timeout; they are left for
    // take_events().
    return m_impl->events_waiting.wait_for(lock, timeout, [&] { return !m_impl->events.empty(); });
}

}  // namespace orvu::sync
