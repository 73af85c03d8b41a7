#pragma once

#include "secret_sealer.h"

#include <array>
#include <atomic>
#include <string>

namespace kova {

// Seals with AES-256-GCM under one key: each value gets a fresh random nonce and is written
// as "kova-sealed:v1:" + base64(nonce || ciphertext || tag). Safe for several threads.
class AesGcmSealer : public SecretSealer {
public:
    static constexpr std::size_t key_size = 32;
    static const char* const prefix;

    // A key of any other size makes a sealer without a key: it seals every value to "", so
    // that a secret is kept in memory only rather than written in the clear.
    explicit AesGcmSealer(const std::string& key);
    ~AesGcmSealer() override;
    AesGcmSealer(const AesGcmSealer&) = delete;
    AesGcmSealer& operator=(const AesGcmSealer&) = delete;

    bool has_key() const { return has_key_; }

    std::string seal(const std::string& plain) override;
    std::string open(const std::string& field, const std::string& stored) override;
    bool can_seal() const override { return has_key_; }

    // Whether the value claims the sealed form (of any version).
    static bool looks_sealed(const std::string& stored);

private:
    std::array<unsigned char, key_size> key_{};
    bool has_key_ = false;
    std::atomic<bool> keyless_logged_{false};
};

} // namespace kova
