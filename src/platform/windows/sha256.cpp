/*
 * Computes a SHA-256 digest with the Windows CNG library. The constructor opens the algorithm and
 * a hash object, update feeds that object any number of times, and finish_hex closes the
 * computation and returns lower-case hex.
 */
#include "platform/sha256.h"

#include "platform/windows/win.h"

#include <bcrypt.h>

#include "core/error.h"
#include "platform/hex.h"

namespace corvane {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. The null checks matter when the
    // constructor throws halfway, since the state already exists then.
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

// Success and informational codes are non-negative; warnings and errors have the top bit set.
bool ok(NTSTATUS status) { return status >= 0; }

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!ok(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !ok(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        fail("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // Fed in pieces: one call takes at most 4 GiB.
    while (!bytes.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!ok(::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0)))
            fail("SHA-256 update failed");
        bytes.remove_prefix(chunk);
    }
}

// Call this once, after the last update: the hash object is not created as reusable.
std::string Sha256::finish_hex() {
    unsigned char digest[32];
    if (!ok(::BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) fail("SHA-256 final failed");
    return lower_hex(digest, sizeof digest);
}

}  // namespace corvane
