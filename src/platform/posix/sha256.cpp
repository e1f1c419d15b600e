/*
 * Wraps an OpenSSL digest context: the constructor starts it, update feeds it and finish_hex
 * closes it.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "core/error.h"
#include "platform/hex.h"

namespace corvane {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // Also frees the context when the constructor throws, since state_ is already built by then; a
    // null one is accepted.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        fail("SHA-256 unavailable");
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) fail("SHA-256 update failed");
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1) fail("SHA-256 final failed");
    // OpenSSL sets `size` to 32 for SHA-256, which makes 64 hex digits.
    return lower_hex(digest, size);
}

}  // namespace corvane
