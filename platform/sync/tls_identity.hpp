#pragma once

// A listener's TLS identity: a self-signed certificate and its private key, in PEM. There
// is no certificate authority between peers: an invitation carries the certificate's
// SHA-256 fingerprint and the joining side accepts that certificate and no other.

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvu::sync {

struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
    std::string fingerprint;  // SHA-256 of the certificate's DER form, 64 lowercase hex digits

    // A fresh ECDSA P-256 key and a certificate for it, valid from a day ago for 20 years.
    static Result<TlsIdentity> generate();
    // Checks that the key and the certificate belong together, and fills the fingerprint.
    static Result<TlsIdentity> from_pem(std::string certificate_pem, std::string private_key_pem);
};

[[nodiscard]] std::string certificate_fingerprint(std::span<const uint8_t> der);
// Lowercase hex of 64 digits; colons and upper case (as other tools print them) accepted.
[[nodiscard]] std::optional<std::string> normalize_fingerprint(std::string_view text);

}  // namespace orvu::sync
