/*
 * Builds the endpoint's TLS identity and its sessions with GnuTLS. generate makes a fresh Ed25519
 * key and records its 32 raw public bytes as the endpoint's PublicKey. It then wraps the public
 * key as a raw-public-key certificate and installs key and certificate in credentials that the
 * TlsIdentity owns and frees. new_session gives those shared credentials to each new session,
 * which is set up through ngtcp2's GnuTLS glue for the given role. After the handshake, peer_key
 * reads back the key the other side presented. Because GnuTLS sessions use the credentials without
 * copying them, the TlsIdentity must outlive its sessions.
 */
#include "platform/p2p/tls_identity.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>

namespace orvu_p2p {

namespace {

// TLS 1.3 only, Ed25519 signatures only, raw public keys for both sides.
constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-"
    "RAWPK:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Pairs the caller's step with GnuTLS's text for the error code.
orvu::Error tls_error(const char* what, int code) {
    return orvu::Error::from(std::string(what) + ": " + gnutls_strerror(code));
}

}  // namespace

orvu::Result<std::unique_ptr<TlsIdentity>> TlsIdentity::generate() {
    std::unique_ptr<TlsIdentity> identity(new TlsIdentity);
    gnutls_privkey_t privkey = nullptr;
    gnutls_pubkey_t pubkey = nullptr;
    gnutls_pcert_st* pcert = nullptr;
    // Releases only what this function still owns at the point of failure. Each pointer is nulled
    // once ownership moves, so nothing is freed twice.
    auto cleanup = [&] {
        if (pcert) {
            gnutls_pcert_deinit(pcert);
            delete pcert;
        }
        if (pubkey) gnutls_pubkey_deinit(pubkey);
        if (privkey) gnutls_privkey_deinit(privkey);
    };
    int rv = gnutls_privkey_init(&privkey);
    // Each step runs only if the ones before it succeeded, so the first failure code is the one
    // reported.
    if (rv == 0) rv = gnutls_privkey_generate2(privkey, GNUTLS_PK_EDDSA_ED25519, 256, 0, nullptr, 0);
    if (rv == 0) rv = gnutls_pubkey_init(&pubkey);
    if (rv == 0) rv = gnutls_pubkey_import_privkey(pubkey, privkey, 0, 0);
    if (rv != 0) {
        cleanup();
        return tls_error("cannot make an Ed25519 key", rv);
    }
    gnutls_datum_t x{};
    gnutls_ecc_curve_t curve{};
    rv = gnutls_pubkey_export_ecc_raw2(pubkey, &curve, &x, nullptr, 0);
    // An Ed25519 public key is exactly 32 bytes, and any other size would overrun or underfill
    // m_key. The exported buffer exists, and is freed, only when the export succeeded.
    if (rv != 0 || x.size != 32) {
        if (rv == 0) gnutls_free(x.data);
        cleanup();
        return orvu::Error::from("cannot read the Ed25519 public key");
    }
    std::memcpy(identity->m_key.bytes.data(), x.data, 32);
    gnutls_free(x.data);

    pcert = new gnutls_pcert_st{};
    rv = gnutls_pcert_import_rawpk(pcert, pubkey, 0);
    if (rv != 0) {
        delete pcert;
        pcert = nullptr;
        cleanup();
        return tls_error("cannot make a raw public key certificate", rv);
    }
    pubkey = nullptr;  // owned by the pcert now
    // If allocation or set_key fails, cleanup frees the key and the pcert here. Credentials that
    // were already allocated are freed by the destructor when identity goes out of scope.
    rv = gnutls_certificate_allocate_credentials(&identity->m_credentials);
    if (rv == 0) rv = gnutls_certificate_set_key(identity->m_credentials, nullptr, 0, pcert, 1, privkey);
    if (rv != 0) {
        cleanup();
        return tls_error("cannot install the TLS key", rv);
    }
    // The credentials own the key and the certificate from here on (but not the pcert struct).
    delete pcert;
    return identity;
}

TlsIdentity::~TlsIdentity() {
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

orvu::Result<gnutls_session_t> TlsIdentity::new_session(TlsRole role, const std::string& alpn,
                                                        void* app_ptr) const {
    gnutls_session_t session = nullptr;
    // The early-data flags allow 0-RTT. NO_END_OF_EARLY_DATA is set because QUIC sends no
    // EndOfEarlyData message. ENABLE_RAWPK permits raw public keys, which the priority string
    // makes the only certificate type.
    unsigned flags = (role == TlsRole::Client ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_ENABLE_EARLY_DATA |
                     GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_ENABLE_RAWPK;
    int rv = gnutls_init(&session, flags);
    if (rv != 0) return tls_error("cannot start a TLS session", rv);
    // Hooks the session into ngtcp2's GnuTLS handling for the chosen role.
    rv = role == TlsRole::Client ? ngtcp2_crypto_gnutls_configure_client_session(session)
                                 : ngtcp2_crypto_gnutls_configure_server_session(session);
    // The priority string also disables TLS 1.3 middlebox compatibility mode, which QUIC does not
    // allow.
    if (rv == 0) rv = gnutls_priority_set_direct(session, priorities, nullptr);
    if (rv == 0) rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    // The datum only points into alpn and is used by the call below before this function returns.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                            static_cast<unsigned>(alpn.size())};
    // Mandatory ALPN makes the handshake fail when the peer offers no matching protocol.
    if (rv == 0) rv = gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
    if (rv != 0) {
        gnutls_deinit(session);
        return tls_error("cannot set up the TLS session", rv);
    }
    // The server demands a client certificate, so both sides prove a raw key and peer_key works at
    // either end.
    if (role == TlsRole::Server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    gnutls_session_set_ptr(session, app_ptr);
    return session;
}

std::optional<PublicKey> peer_key(gnutls_session_t session) {
    // Returns nothing unless the peer used a raw public key and sent exactly one, and that key is
    // a 32-byte Ed25519 key.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) return std::nullopt;
    unsigned count = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count != 1) return std::nullopt;
    gnutls_pubkey_t pubkey = nullptr;
    if (gnutls_pubkey_init(&pubkey) != 0) return std::nullopt;
    std::optional<PublicKey> out;
    gnutls_datum_t x{};
    gnutls_ecc_curve_t curve{};
    // A raw public key arrives as a DER SubjectPublicKeyInfo, which the import reads directly.
    if (gnutls_pubkey_import(pubkey, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_pubkey_export_ecc_raw2(pubkey, &curve, &x, nullptr, 0) == 0) {
        if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
            PublicKey key;
            std::memcpy(key.bytes.data(), x.data, 32);
            out = key;
        }
        gnutls_free(x.data);
    }
    // Freed on every path, including when the import or export failed.
    gnutls_pubkey_deinit(pubkey);
    return out;
}

}  // namespace orvu_p2p
