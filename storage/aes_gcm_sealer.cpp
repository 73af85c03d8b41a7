/*
 * Encrypts secrets for storage as versioned text and decrypts them on load, using OpenSSL's
 * AES-256-GCM. seal builds one buffer of nonce, ciphertext and tag and encodes it behind the
 * version prefix; open takes the same layout apart and returns text only after the tag verifies.
 * Both bind the version prefix as authenticated data, so they must agree on it exactly. Failures
 * are logged and give an empty string, and no exception is thrown for them here.
 */
#include "aes_gcm_sealer.h"

#include "log.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace kova {

namespace {

// Any version: a value from a newer client is reported as unopenable, not taken as plain.
const std::string k_family = "kova-sealed:";
const std::string k_v1 = "kova-sealed:v1:";
constexpr int k_nonce_size = 12;
constexpr int k_tag_size = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// The version text is bound to the ciphertext, so a value cannot be relabelled.
const unsigned char* aad() {
    return reinterpret_cast<const unsigned char*>(k_v1.data());
}

void log_unopenable(const std::string& field) {
    log_line("CLIENT: Stored secret '" + field + "' could not be opened; it loads empty.");
}

} // namespace

const char* const AesGcmSealer::prefix = "kova-sealed:v1:";

AesGcmSealer::AesGcmSealer(const std::string& key) {
    // A wrong size leaves has_key_ false, which seal and open test before they touch key_.
    if (key.size() != key_size)
        return;
    std::copy(key.begin(), key.end(), key_.begin());
    has_key_ = true;
}

AesGcmSealer::~AesGcmSealer() {
    // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool AesGcmSealer::looks_sealed(const std::string& stored) {
    // A value shorter than the family text compares unequal without reading past its end.
    // "kova-sealed:v2:x" counts as sealed here, and open then refuses it for its version.
    return stored.compare(0, k_family.size(), k_family) == 0;
}

std::string AesGcmSealer::seal(const std::string& plain) {
    if (!has_key_) {
        // exchange returns the earlier value, so one thread alone sees false and logs, even when
        // several seal at once.
        if (!keyless_logged_.exchange(true))
            log_line(std::string("CLIENT: No key protects stored secrets; they are kept in "
                                 "memory only and written empty."));
        return std::string();
    }
    // OpenSSL takes lengths as int. The 64 bytes of headroom cover the 12 of nonce and 16 of tag,
    // so the buffer size below cannot overflow.
    if (plain.size() > static_cast<std::size_t>(INT_MAX - 64)) {
        log_line(std::string("CLIENT: A secret could not be sealed; it is written empty."));
        return std::string();
    }
    const int plain_len = static_cast<int>(plain.size());
    // GCM ciphertext is as long as its plain text. A 5-byte secret needs 12 + 5 + 16 = 33 bytes,
    // with the ciphertext at offset 12 and the tag at 17.
    QByteArray raw(k_nonce_size + plain_len + k_tag_size, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
    unsigned char* out = nonce + k_nonce_size;
    unsigned char* tag = out + plain_len;

    const CipherCtx ctx = new_ctx();
    int len = 0;
    int final_len = 0;
    // The order is fixed: choose the cipher, set the nonce length, then give key and nonce, then
    // the bound prefix, then the text; the tag exists only after the final call. The chain stops
    // at the first failure, so nothing is encrypted if no random nonce could be drawn. Reusing a
    // nonce under one key would break GCM's protection.
    const bool ok =
        ctx && RAND_bytes(nonce, k_nonce_size) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, k_nonce_size, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad(), static_cast<int>(k_v1.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain_len) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + len, &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, k_tag_size, tag) == 1;
    if (!ok) {
        // Never fall back to the plain text.
        log_line(std::string("CLIENT: A secret could not be sealed; it is written empty."));
        return std::string();
    }
    return k_v1 + raw.toBase64().toStdString();
}

std::string AesGcmSealer::open(const std::string& field, const std::string& stored) {
    if (!looks_sealed(stored))
        return stored; // plain text from an older file
    if (!has_key_ || stored.compare(0, k_v1.size(), k_v1) != 0) {
        log_unopenable(field);
        return std::string();
    }
    // fromRawData wraps the bytes of stored without copying, which holds because stored outlives
    // the decoding. Strict mode is needed because Qt's default skips characters that are not
    // base64.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(stored.data() + k_v1.size(),
                                static_cast<int>(stored.size() - k_v1.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& raw = decoded.decoded;
    // The 28-byte minimum is a sealed empty secret; anything shorter would make in_len negative.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        raw.size() < k_nonce_size + k_tag_size) {
        log_unopenable(field);
        return std::string();
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(raw.constData());
    const unsigned char* in = nonce + k_nonce_size;
    const int in_len = raw.size() - k_nonce_size - k_tag_size;
    // GCM wants a writable tag buffer.
    unsigned char tag[k_tag_size];
    std::copy(in + in_len, in + in_len + k_tag_size, tag);

    std::string plain(static_cast<std::size_t>(in_len), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const CipherCtx ctx = new_ctx();
    int len = 0;
    int final_len = 0;
    // Decrypted bytes reach the buffer before they are authenticated. The final call checks the
    // tag, which must be set before it, and fails on a wrong key or altered data.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, k_nonce_size, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad(), static_cast<int>(k_v1.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, in, in_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) == 1;
    if (!ok) {
        // Wipes the unauthenticated output before the buffer is freed.
        OPENSSL_cleanse(plain.data(), plain.size());
        log_unopenable(field);
        return std::string();
    }
    return plain;
}

} // namespace kova
