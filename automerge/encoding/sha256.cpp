#include "automerge/encoding/sha256.hpp"

#include <openssl/evp.h>

namespace automerge {

Sha256Digest sha256(std::initializer_list<std::span<const uint8_t>> parts) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (auto part : parts) EVP_DigestUpdate(context, part.data(), part.size());
    Sha256Digest digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    return digest;
}

}  // namespace automerge
