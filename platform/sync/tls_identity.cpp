/*
 * Makes and loads the TLS identity a listener presents, and computes the SHA-256 fingerprints that
 * invitations pin, using GnuTLS. generate makes an ECDSA P-256 key and a self-signed certificate
 * and exports both as PEM. from_pem checks that a stored pair loads together and recomputes the
 * fingerprint. Both take the fingerprint from the certificate's DER form through
 * certificate_fingerprint, the same function the WebSocket link applies to the certificate a peer
 * presents, so the two match for the same certificate.
 */
#include "platform/sync/tls_identity.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <ctime>
#include <memory>

namespace orvu::sync {

namespace {

// unique_ptr deleters, so every early error return frees the GnuTLS objects made so far.
struct PrivateKeyDeleter {
    void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};
struct CertificateDeleter {
    void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
using PrivateKey = std::unique_ptr<gnutls_x509_privkey_int, PrivateKeyDeleter>;
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

Error tls_error(std::string_view what, int code) {
    return Error::from(std::string(what) + ": " + gnutls_strerror(code));
}

// Takes a plain function pointer and void*, so one helper serves both the certificate and the key
// exporter; the captureless lambdas at the call sites convert to it. GnuTLS allocates the output,
// which is copied into a string and then freed.
Result<std::string> export_pem(int (*exporter)(void*, gnutls_x509_crt_fmt_t, gnutls_datum_t*), void* object) {
    gnutls_datum_t out{};
    if (int rc = exporter(object, GNUTLS_X509_FMT_PEM, &out); rc < 0)
        return tls_error("cannot export PEM", rc);
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return text;
}

// Fingerprints the DER encoding, the same form a TLS peer sends its certificate in.
Result<std::string> der_fingerprint(gnutls_x509_crt_t crt) {
    gnutls_datum_t der{};
    if (int rc = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der); rc < 0)
        return tls_error("cannot export the certificate", rc);
    std::string out = certificate_fingerprint({der.data, der.size});
    gnutls_free(der.data);
    return out;
}

}  // namespace

// Hex-encodes the 32-byte SHA-256 digest with the high nibble first, giving 64 lowercase digits; a
// byte 0xa5 becomes "a5".
std::string certificate_fingerprint(std::span<const uint8_t> der) {
    std::array<uint8_t, 32> digest{};
    gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Drops colons, lowercases A–F and rejects any other character. It stops as soon as more than 64
// digits build up, and anything other than exactly 64 digits gives nullopt, so "AB:cd:…" with 64
// digits becomes "abcd…" and empty text is refused.
std::optional<std::string> normalize_fingerprint(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ':') continue;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        out += c;
        if (out.size() > 64) return std::nullopt;
    }
    if (out.size() != 64) return std::nullopt;
    return out;
}

Result<TlsIdentity> TlsIdentity::generate() {
    gnutls_x509_privkey_t raw_key = nullptr;
    if (int rc = gnutls_x509_privkey_init(&raw_key); rc < 0) return tls_error("cannot make a key", rc);
    PrivateKey key(raw_key);
    if (int rc = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                              GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        rc < 0)
        return tls_error("cannot make a key", rc);

    gnutls_x509_crt_t raw_crt = nullptr;
    if (int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return tls_error("cannot make a certificate", rc);
    Certificate crt(raw_crt);
    std::array<uint8_t, 16> serial{};
    gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size());
    // X.509 serials are signed DER integers, so a set top bit would make the number negative.
    serial[0] &= 0x7f;  // a positive number
    time_t now = std::time(nullptr);
    static constexpr std::string_view kName = "Orvu Chat peer";
    // Each step runs only if every earlier one succeeded, so the first failure skips the rest and
    // is reported once.
    int rc = gnutls_x509_crt_set_version(crt.get(), 3);
    if (rc >= 0) rc = gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size());
    // Backdated by a day, so a peer whose clock runs slightly behind still sees the certificate as
    // valid; the expiry is 20×365 days on, leap days not counted.
    if (rc >= 0) rc = gnutls_x509_crt_set_activation_time(crt.get(), now - 24 * 3600);
    if (rc >= 0) rc = gnutls_x509_crt_set_expiration_time(crt.get(), now + time_t(20) * 365 * 24 * 3600);
    if (rc >= 0)
        rc = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0, kName.data(),
                                           static_cast<unsigned>(kName.size()));
    if (rc >= 0) rc = gnutls_x509_crt_set_key(crt.get(), key.get());
    // Signed with its own key, with itself as the issuer: the certificate is self-signed.
    if (rc >= 0) rc = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0);
    if (rc < 0) return tls_error("cannot make a certificate", rc);

    TlsIdentity out;
    out.certificate_pem = TRY(export_pem(
        [](void* o, gnutls_x509_crt_fmt_t f, gnutls_datum_t* d) {
            return gnutls_x509_crt_export2(static_cast<gnutls_x509_crt_t>(o), f, d);
        },
        crt.get()));
    out.private_key_pem = TRY(export_pem(
        [](void* o, gnutls_x509_crt_fmt_t f, gnutls_datum_t* d) {
            return gnutls_x509_privkey_export2(static_cast<gnutls_x509_privkey_t>(o), f, d);
        },
        key.get()));
    out.fingerprint = TRY(der_fingerprint(crt.get()));
    return out;
}

// The credentials are made only to check that the key matches the certificate, and are freed at
// once. The datums point into the two strings without copying, which is why the strings are moved
// into out only after their last use.
Result<TlsIdentity> TlsIdentity::from_pem(std::string certificate_pem, std::string private_key_pem) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (int rc = gnutls_certificate_allocate_credentials(&credentials); rc < 0)
        return tls_error("cannot hold TLS credentials", rc);
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(certificate_pem.data()),
                        static_cast<unsigned>(certificate_pem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(private_key_pem.data()),
                       static_cast<unsigned>(private_key_pem.size())};
    // Loading both checks that the key is the certificate's.
    int rc = gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    if (rc < 0) return tls_error("the certificate or its key is unusable", rc);

    gnutls_x509_crt_t raw_crt = nullptr;
    if (rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return tls_error("cannot read the certificate", rc);
    Certificate crt(raw_crt);
    // Imported separately, because the credentials give no certificate to fingerprint.
    if (rc = gnutls_x509_crt_import(crt.get(), &cert, GNUTLS_X509_FMT_PEM); rc < 0)
        return tls_error("cannot read the certificate", rc);
    TlsIdentity out;
    out.fingerprint = TRY(der_fingerprint(crt.get()));
    out.certificate_pem = std::move(certificate_pem);
    out.private_key_pem = std::move(private_key_pem);
    return out;
}

}  // namespace orvu::sync
