#pragma once

// Keeps one workspace document in sync with other instances and sync servers, for the
// application: it listens for invited peers (when asked), connects to the peers and
// servers it is given (trying again after drops), and merges what they send into the
// document. The network work happens on a thread of its own; tick(), on the thread that
// owns the document, applies what arrived and offers local edits, and never waits.

#include "automerge/document.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workspace_sync {

struct Peer {
    std::string url;                 // ws:// or wss://
    std::optional<std::string> pin;  // the certificate fingerprint a wss:// peer must show
    std::optional<std::string> token;
    bool operator==(const Peer&) const = default;
};

struct Listen {
    std::string address = "127.0.0.1";  // an IP literal: loopback, or a LAN address
    uint16_t port = 0;                  // 0: any free port
    bool operator==(const Listen&) const = default;
};

struct Options {
    std::string document_id;  // bs58check, as in "automerge:<id>"
    std::string peer_id;      // ours, as peers see it; random when empty
    // The listener's TLS identity (PEM); both set or both empty. Empty: listening makes
    // a new one, which changes the pin of every invitation made before.
    std::string certificate_pem;
    std::string private_key_pem;
    std::string token;             // what invited peers must present; empty: listening makes one
    std::optional<Listen> listen;  // nullopt: nobody can connect to us
    std::vector<Peer> peers;
    // Called on the network thread when tick() has something to do.
    std::function<void()> wake;
};

struct Status {
    size_t connected_peers = 0;
    bool syncing = false;  // a connected peer has yet to confirm holding what we hold
    bool offline = true;   // nobody connected (a listener alone counts as offline)
    std::optional<uint16_t> listening_port;
    std::string last_error;  // the latest problem worth showing, or empty
};

// An invitation link ("orvu-chat://join?doc=automerge:…&peer=…[&pin=…&token=…]") read
// for the application: refused with a message for the person who pasted it.
struct Invitation {
    std::string document_id;
    Peer peer;
};
orvu::Result<Invitation> parse_invitation(std::string_view link);
// The link for an invitation (the peer's URL must be ws:// or wss://).
orvu::Result<std::string> format_invitation(const Invitation& invitation);
// A fresh document id (16 random bytes in bs58check), for a workspace that has none.
[[nodiscard]] std::string new_document_id();
[[nodiscard]] bool is_document_id(std::string_view text);

class WorkspaceSync {
  public:
    // Refuses a malformed document id, an unusable TLS identity, a peer URL that is not
    // ws:// or wss://. `document` is borrowed until the object is destroyed.
    static orvu::Result<std::unique_ptr<WorkspaceSync>> start(Options options, automerge::Document& document);
    ~WorkspaceSync();

    // Applies what peers sent and offers edits made since the last call. True when the
    // document changed.
    bool tick();
    [[nodiscard]] Status status() const;
    // An invitation to this workspace through our listener as reachable at `host` (the
    // listener's address when empty); nullopt until the listener is up.
    [[nodiscard]] std::optional<std::string> invite_link(const std::string& host = {}) const;
    // The TLS identity and token in use (to keep them with the workspace).
    [[nodiscard]] const std::string& certificate_pem() const;
    [[nodiscard]] const std::string& private_key_pem() const;
    [[nodiscard]] const std::string& token() const;
    // Problems reported since the last call (changes a peer sent that the document
    // refused, unreadable messages), each once.
    std::vector<std::string> take_notices();

    struct Impl;

  private:
    explicit WorkspaceSync(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace workspace_sync
