/*
 * Turns the request token from a browser login into a session text, then exchanges that text for
 * the broker's JSON answer. generate_session comes first: it decrypts the token, splits it at the
 * bar, swaps the parts and encrypts them again, and its result is what get_access_token posts. A
 * pasted token may be damaged, so try_decrypt works through several readings of it and lets the
 * GCM tag decide which one is right. The session step reports failure by throwing, while the
 * exchange step turns failures into an error object.
 */
#include "sharekhan_auth.h"

#include "broker_error.h"
#include "storage/app_settings.h"

#include <QTextCodec>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <exception>
#include <memory>

namespace kova {

namespace {

// Length in bytes of the full GCM tag. open_sealed cuts this many bytes off the end and
// encrypt_token appends as many, so both must use the same value.
constexpr int k_tag_size = 16;
const QString k_access_token_route = QStringLiteral("api.access.token");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key's length alone picks the AES variant. It is counted in bytes, so a key character outside
// ASCII counts more than once. Any other length throws, so callers need no null check.
const EVP_CIPHER* cipher_for(const QByteArray& key) {
    switch (key.size()) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        throw SharekhanAuthError("Secret key must be 16, 24 or 32 bytes long (it has " +
                                 std::to_string(key.size()) + ")");
    }
}

const unsigned char* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Gives 0 to 63 for the standard alphabet and -1 for anything else. "=" is also -1, so a caller
// that cares about padding must look for it first; so are "-" and "_", which callers have to map
// or drop.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64 as a lenient decoder reads it: characters outside the alphabet are
// skipped, and a complete "=" padding ends the data.
QByteArray decode_skipping(const QByteArray& text) {
    QByteArray out;
    // Collects 6 bits per character and is cleared after four of them, so it holds at most 24
    // bits.
    std::uint32_t buffer = 0;
    int quad = 0;
    int pads = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '=') {
            // Padding counts only once a group has two characters; before that the "=" is skipped
            // and `pads` stays as it was. For "QQ==" quad is 2: the first "=" makes 3, the second
            // makes 4 and ends the data.
            if (quad >= 2 && quad + ++pads >= 4) {
                padded = true;
                break;
            }
            continue;
        }
        const int v = base64_value(c);
        if (v < 0)
            continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        // Four characters make 24 bits, which are three whole bytes, highest first.
        if (++quad == 4) {
            out.append(static_cast<char>((buffer >> 16) & 0xFF));
            out.append(static_cast<char>((buffer >> 8) & 0xFF));
            out.append(static_cast<char>(buffer & 0xFF));
            buffer = 0;
            quad = 0;
        }
    }
    // A single character left over carries 6 bits, too few for a byte.
    if (quad == 1)
        throw SharekhanAuthError(
            "Request token is not valid Base64 (one character more than whole groups)");
    if (quad != 0 && !padded)
        throw SharekhanAuthError("Request token is not valid Base64 (incorrect padding)");
    // Two characters hold 12 bits: the upper 8 are the byte, the lower 4 are filler. "QQ" is 16
    // and 16, so the buffer is 1040, and 1040 >> 4 is 65, the letter A.
    if (quad == 2)
        out.append(static_cast<char>((buffer >> 4) & 0xFF));
    // Three characters hold 18 bits: two bytes and 2 bits of filler.
    if (quad == 3) {
        out.append(static_cast<char>((buffer >> 10) & 0xFF));
        out.append(static_cast<char>((buffer >> 2) & 0xFF));
    }
    return out;
}

// Either alphabet, no padding needed; anything else is an error.
QByteArray decode_either_alphabet(QByteArray text) {
    // With the trailing padding gone, an "=" left inside the text fails the alphabet check below.
    while (text.endsWith('='))
        text.chop(1);
    // Rewrites this function's own copy into the standard alphabet, the one the Qt decoder reads
    // by default.
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (base64_value(c) < 0)
            throw SharekhanAuthError("Request token is not valid Base64 (it holds a character "
                                     "outside both Base64 alphabets)");
    }
    if (text.size() % 4 == 1)
        throw SharekhanAuthError(
            "Request token is not valid Base64 (one character more than whole groups)");
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw SharekhanAuthError("Request token is not valid Base64");
    return decoded.decoded;
}

// Splits the input into ciphertext and trailing tag, and returns the plaintext only after the tag
// has been verified. The result is as long as the ciphertext, since GCM adds no padding.
QByteArray open_sealed(const QByteArray& raw, const QByteArray& key, const QByteArray& nonce) {
    const EVP_CIPHER* cipher = cipher_for(key);
    // Exactly 16 bytes passes this check: that is a tag over an empty ciphertext.
    if (raw.size() < k_tag_size)
        throw SharekhanAuthError("Request token is too short to hold its 16-byte tag");
    const int in_len = raw.size() - k_tag_size;
    QByteArray tag = raw.right(k_tag_size);
    QByteArray plain(in_len, Qt::Uninitialized);
    const CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int final_len = 0;
    // The order matters to OpenSSL: the cipher is chosen first, then the nonce length, and only
    // then are key and nonce set. The tag has to be in place before the final call. The chain
    // stops at the first failure, a null context included.
    const bool ready =
        ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce.size(), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          bytes(raw), in_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, k_tag_size, tag.data()) == 1;
    if (!ready) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        throw SharekhanAuthError("Request token could not be decrypted (cipher set-up failed)");
    }
    // This is where the tag is compared. The update above has already written plaintext, so those
    // bytes must not be used until this returns 1, and they are wiped when it does not.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &final_len) != 1) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        throw SharekhanAuthError("Request token could not be decrypted with this secret key "
                                 "(tag verification failed)");
    }
    return plain;
}

// MIB 106 is UTF-8. The converter would otherwise put replacement characters in place of bad
// bytes, and the altered text would be encrypted as if it were the token. remainingChars catches a
// sequence cut off at the end.
QString strict_utf8(const QByteArray& data) {
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForMib(106)->toUnicode(data.constData(), data.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw SharekhanAuthError("Decrypted request token is not UTF-8 text");
    return text;
}

} // namespace

// The settings are copied once, so a later change to them reaches only objects made afterwards.
SharekhanAuth::SharekhanAuth(const QString& api_key) : api_key_(api_key) {
    const AppSettings settings = AppSettings::current();
    root_ = settings.sharekhan_api_root;
    nonce_ = settings.sharekhan_nonce;
    state_ = settings.sharekhan_state;
    routes_[k_access_token_route] = QStringLiteral("/skapi/services/access/token");
}

QByteArray SharekhanAuth::try_decrypt(const QString& token_text, const QByteArray& key,
                                      const QByteArray& nonce) {
    QString text = token_text;
    // Browsers and copy-paste turn "+" into blanks and leave escapes behind.
    text.replace(QLatin1Char(' '), QLatin1Char('+'));
    text.replace(QStringLiteral("%2B"), QStringLiteral("+"));
    text.replace(QStringLiteral("%3D"), QStringLiteral("="));
    // Pads to a multiple of four because the lenient decoder insists on complete padding: 22
    // characters get two "=".
    const auto open_text = [&key, &nonce](QString candidate) {
        while (candidate.size() % 4 != 0)
            candidate.append(QLatin1Char('='));
        const QByteArray ascii = candidate.toUtf8();
        // The lenient decoder drops "-" and "_", so a URL-safe token comes out as wrong bytes and
        // fails the tag check. That failure leads to the second decoder, which maps both
        // characters.
        try {
            return open_sealed(decode_skipping(ascii), key, nonce);
        } catch (const std::exception&) {
            // Some tokens come in the URL-safe alphabet without padding.
            return open_sealed(decode_either_alphabet(ascii), key, nonce);
        }
    };
    try {
        return open_text(text);
    } catch (const std::exception&) {
        // A "+" at either end that became a blank was trimmed away with the blanks around
        // the paste. The tag tells whether a token with them restored is the broker's.
        const bool padded = text.endsWith(QLatin1Char('='));
        for (const QLatin1String lead :
             {QLatin1String(""), QLatin1String("+"), QLatin1String("++")})
            for (const QLatin1String trail :
                 {QLatin1String(""), QLatin1String("+"), QLatin1String("++")}) {
                // Skips the pair that was already tried, and trailing "+" signs after a text that
                // ends in "=", since nothing follows padding. That leaves eight retries, or two
                // when the text is padded.
                if ((lead.size() == 0 && trail.size() == 0) || (padded && trail.size() > 0))
                    continue;
                try {
                    return open_text(lead + text + trail);
                } catch (const std::exception&) {
                }
            }
        // The inner failures have been handled by now, so this rethrows the error of the
        // unmodified text, not that of the last guess.
        throw;
    }
}

// Counterpart of open_sealed: the ciphertext is as long as the plaintext and the tag follows it,
// so 100 bytes become 116.
QByteArray SharekhanAuth::encrypt_token(const QByteArray& plain, const QByteArray& key,
                                        const QByteArray& nonce) {
    const EVP_CIPHER* cipher = cipher_for(key);
    // Keeps the size sum below from overflowing an int.
    if (plain.size() > INT_MAX - k_tag_size)
        throw SharekhanAuthError("Session text is too long to encrypt");
    QByteArray out(plain.size() + k_tag_size, Qt::Uninitialized);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    const CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int final_len = 0;
    // The tag exists only after the final call, so it is fetched last and written right behind the
    // ciphertext.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce.size(), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), data, &len, bytes(plain), plain.size()) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), data + len, &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, k_tag_size, data + plain.size()) == 1;
    if (!ok)
        throw SharekhanAuthError("Session text could not be encrypted");
    return out;
}

QString SharekhanAuth::generate_session(const QString& request_token,
                                        const QString& secret_key) const {
    if (request_token.isEmpty() || secret_key.isEmpty())
        throw SharekhanAuthError("Empty Token/Key");
    QByteArray key = secret_key.trimmed().toUtf8();
    // Clears the array when the scope is left, by a throw as well. It holds a reference, so each
    // guard is declared after the array it clears and is destroyed before it.
    struct Wipe {
        QByteArray& b;
        ~Wipe() { OPENSSL_cleanse(b.data(), static_cast<size_t>(b.size())); }
    };
    const Wipe wipe_key{key};
    cipher_for(key); // the length is checked before any decoding

    QByteArray plain = try_decrypt(request_token.trimmed(), key, nonce_);
    const Wipe wipe_plain{plain};
    const QString text = strict_utf8(plain);
    const int bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0)
        throw SharekhanAuthError("Decrypted request token has no \"|\" between its two parts");
    const QString first = text.left(bar);
    // Only the first two parts are used: "A|B|C" gives A and B, and is sent on as "B|A".
    const int second_bar = text.indexOf(QLatin1Char('|'), bar + 1);
    const QString second =
        second_bar < 0 ? text.mid(bar + 1) : text.mid(bar + 1, second_bar - bar - 1);

    QByteArray swapped = (second + QLatin1Char('|') + first).toUtf8();
    const Wipe wipe_swapped{swapped};
    return QString::fromLatin1(encrypt_token(swapped, key, nonce_).toBase64());
}

Json SharekhanAuth::get_access_token(const QString& encrypted_string) const {
    return get_access_token(encrypted_string, state_);
}

// The whole exchange sits inside the try, from building the URL to reading the answer, so a caller
// needs to look only at the returned object.
Json SharekhanAuth::get_access_token(const QString& encrypted_string, const QString& state) const {
    try {
        // The route replaces any path in the configured root, and a query or fragment there is
        // dropped.
        QUrl url(root_.trimmed(), QUrl::TolerantMode);
        url.setPath(routes_.at(k_access_token_route));
        url.setQuery(QString());
        url.setFragment(QString());
        const Json body{{"apiKey", to_std(api_key_)},
                        {"requestToken", to_std(encrypted_string)},
                        {"state", to_std(state)}};
        const HttpResponse response = HttpTransport().send(
            "POST", url, {{"api-key", api_key_.toUtf8()}, {"Content-type", "application/json"}},
            QByteArray::fromStdString(to_wire_text(body)));
        return json_answer(response, "POST " + url.toDisplayString().toStdString());
    } catch (const std::exception& e) {
        return Json{{"status", "error"}, {"message", e.what()}};
    }
}

} // namespace kova
