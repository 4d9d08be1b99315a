#include "automerge/encoding/sha256.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace automerge {

namespace {

struct Sha256State {
    // Fetched once: OpenSSL 3 looks the implementation up on every EVP_sha256() init,
    // which cost as much as hashing a small change.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Sha256State() {
        if (!md || !context) throw std::bad_alloc();
    }
    ~Sha256State() {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
    Sha256State(const Sha256State&) = delete;
    Sha256State& operator=(const Sha256State&) = delete;
};

}  // namespace

Sha256Digest sha256(std::initializer_list<std::span<const uint8_t>> parts) {
    thread_local Sha256State state;
    EVP_DigestInit_ex(state.context, state.md, nullptr);
    for (auto part : parts) EVP_DigestUpdate(state.context, part.data(), part.size());
    Sha256Digest digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(state.context, digest.data(), &length);
    return digest;
}

}  // namespace automerge
