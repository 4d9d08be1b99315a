#pragma once

// The endpoint's TLS side: a fresh Ed25519 key per start, presented as a raw public key
// (RFC 7250) in TLS 1.3, and the sessions that prove it and learn the peer's key.

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "p2p_endpoint.hpp"

namespace orvu_p2p {

enum class TlsRole { Client, Server };

class TlsIdentity {
  public:
    static orvu::Result<std::unique_ptr<TlsIdentity>> generate();
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    [[nodiscard]] const PublicKey& key() const { return m_key; }

    // A session for one QUIC connection, set up for `alpn` and for raw public keys on both
    // sides. `verify` runs during the handshake with the peer's proven key; returning false
    // aborts the handshake. `app_ptr` is stored as the session pointer (the crypto conn ref).
    orvu::Result<gnutls_session_t> new_session(TlsRole role, const std::string& alpn, void* app_ptr) const;

  private:
    TlsIdentity() = default;
    PublicKey m_key;
    gnutls_certificate_credentials_t m_credentials = nullptr;
};

// The Ed25519 key the peer presented in `session`, if any.
std::optional<PublicKey> peer_key(gnutls_session_t session);

}  // namespace orvu_p2p
