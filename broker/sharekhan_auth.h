#pragma once

#include "http_transport.h"
#include "storage/json_text.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <stdexcept>

namespace kova {

// A request token that could not be turned into a session string; the text says why and
// carries neither the token nor the key.
class SharekhanAuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sharekhan's request-token exchange: the token from the browser login is decrypted with the
// user's secret key, its two parts are swapped and encrypted again, and the result is posted
// for an access token. The API root, the fixed nonce and the state come from the settings.
class SharekhanAuth {
public:
    explicit SharekhanAuth(const QString& api_key);

    // Standard, padded Base64 of the re-encrypted, swapped token. SharekhanAuthError on an
    // empty token or key, a key of the wrong length, a token that does not decode or decrypt,
    // or a plaintext that is not "A|B".
    QString generate_session(const QString& request_token, const QString& secret_key) const;

    // The broker's answer whatever its HTTP status, or {"status": "error", "message": why}
    // when no JSON answer came back. Never throws.
    Json get_access_token(const QString& encrypted_string) const;
    Json get_access_token(const QString& encrypted_string, const QString& state) const;

    // AES-GCM with the settings' 16-byte nonce; the tag follows the ciphertext.
    static QByteArray try_decrypt(const QString& token_text, const QByteArray& key,
                                  const QByteArray& nonce);
    static QByteArray encrypt_token(const QByteArray& plain, const QByteArray& key,
                                    const QByteArray& nonce);

private:
    QString api_key_;
    QString root_;
    QByteArray nonce_;
    QString state_;
    std::map<QString, QString> routes_;
};

} // namespace kova
