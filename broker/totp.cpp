/*
 * Computes six-digit login codes from a Base32 secret and a time. The secret is decoded to key
 * bytes, the time becomes a step counter, and four bytes picked from the HMAC of that counter give
 * the digits. Failures are thrown as TotpError.
 */
#include "totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kova {

namespace {

constexpr std::int64_t k_step_seconds = 30;
constexpr std::uint32_t k_modulus = 1000000; // six digits

int base32_value(QChar c) {
    const ushort u = c.toUpper().unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= '2' && u <= '7')
        return u - '2' + 26;
    return -1;
}

} // namespace

QByteArray base32_decode(const QString& secret) {
    QString text = secret;
    // Padding goes first, so that the length test below counts only data characters.
    while (text.endsWith(QLatin1Char('=')))
        text.chop(1);
    if (text.isEmpty())
        throw TotpError("TOTP secret is empty");
    // A last group of 1, 3 or 6 characters cannot come from whole bytes.
    const int tail = text.size() % 8;
    if (tail == 1 || tail == 3 || tail == 6)
        throw TotpError("TOTP secret is not valid Base32: its length is not possible");

    QByteArray out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        const int v = base32_value(c);
        if (v < 0)
            throw TotpError("TOTP secret is not valid Base32: only the letters A-Z and the "
                            "digits 2-7 may appear");
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        // At most 7 bits wait here, so one character completes at most one byte. "MY" is 12 and
        // 24, together 408 in 10 bits; shifted right by 2 that is 102, the letter "f". Bits left
        // at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

QString totp_code(const QString& base32_secret, std::int64_t unix_seconds) {
    QByteArray key = base32_decode(base32_secret);
    // Times before the epoch have no step of their own; they count as step 0.
    const std::uint64_t counter =
        unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds / k_step_seconds) : 0;
    unsigned char message[8];
    // Big-endian, as the standard asks: second 59 is step 1, sent as seven zero bytes and a 1.
    for (int i = 7, shift = 0; i >= 0; --i, shift += 8)
        message[i] = static_cast<unsigned char>((counter >> shift) & 0xFF);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const bool ok = HMAC(EVP_sha1(), key.constData(), key.size(), message, sizeof message, digest,
                         &digest_len) != nullptr &&
                    digest_len == 20;
    // Wiped before `ok` is tested, so the key bytes are cleared on failure too.
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    if (!ok)
        throw TotpError("TOTP code could not be computed (HMAC-SHA-1 failed)");

    // The offset is 0 to 15, so the last byte read is at most number 18 of 0 to 19. Masking with
    // 0x7F drops the top bit.
    const int offset = digest[digest_len - 1] & 0x0F;
    const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(digest[offset + 3]);
    // A remainder of 42 gives "000042".
    return QStringLiteral("%1").arg(binary % k_modulus, 6, 10, QLatin1Char('0'));
}

} // namespace kova
