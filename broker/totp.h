#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace kova {

// A TOTP secret that cannot be used; the text says why and never carries the secret.
class TotpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key bytes of a Base32 secret: letters of either case and the digits 2 to 7, with or
// without "=" padding. TotpError for an empty secret or any other character.
QByteArray base32_decode(const QString& secret);

// The 6-digit time-based code (HMAC-SHA-1, 30-second steps from the Unix epoch) of a Base32
// secret at `unix_seconds`, with leading zeros.
QString totp_code(const QString& base32_secret, std::int64_t unix_seconds);

} // namespace kova
