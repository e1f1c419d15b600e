#pragma once
// SHA-256 from the system's cryptography library (OpenSSL on Linux, CNG on
// Windows).
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class Sha256 {
public:
    // Throws Error("SHA-256 unavailable") when the library cannot start a digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far as 64 lowercase hexadecimal
    // characters; the object is used up afterwards.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
