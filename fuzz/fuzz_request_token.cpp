// A request token as the user pastes it into the broker dialog, alone or inside the address the
// browser landed on. The first byte picks the form: either the rest is pasted as it is, or the
// rest is the token's plaintext, sealed with the user's key as the broker would and pasted in
// one of the shapes browsers and copy-paste produce. A sealed "A|B" must come back sealed as
// "B|A"; anything else may only fail with the exchange's own error.
#include "broker/broker_connect.h"
#include "broker/sharekhan_auth.h"
#include "fuzz_check.h"
#include "storage/app_settings.h"

#include <QTextCodec>
#include <QUrl>

#include <cstdint>
#include <optional>

using namespace kova;

namespace {

const QByteArray& secret_key() {
    static const QByteArray key("kova-demo-secret-key-32-bytes-00");
    return key;
}

QString pasted_form(const QByteArray& sealed, unsigned shape) {
    QByteArray token;
    switch (shape % 4) {
    case 0:
        token = sealed.toBase64();
        break;
    case 1:
        token = sealed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        break;
    case 2: // a browser that turned "+" into blanks
        token = sealed.toBase64().replace('+', ' ');
        break;
    default:
        token = QUrl::toPercentEncoding(QString::fromLatin1(sealed.toBase64()));
        break;
    }
    const QString text = QString::fromLatin1(token);
    if (shape & 4)
        return QStringLiteral("https://kova.invalid/callback?request_token=") + text +
               QStringLiteral("&state=12345");
    return shape & 8 ? QStringLiteral("  ") + text + QStringLiteral("\n") : text;
}

// The session text a sealed plaintext must give, or nothing when it must be refused.
std::optional<QByteArray> expected_session(const QByteArray& plain) {
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForMib(106)->toUnicode(plain.constData(), plain.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char('|'));
    if (parts.size() < 2)
        return std::nullopt;
    return (parts[1] + QLatin1Char('|') + parts[0]).toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    AppSettings::replace_current(AppSettings::defaults());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    const SharekhanAuth auth(QStringLiteral("api-key"));
    const QString key = QString::fromLatin1(secret_key());
    const QByteArray nonce = AppSettings::current().sharekhan_nonce;

    if ((mode & 1) == 0) {
        try {
            (void)auth.generate_session(request_token_from_paste(QString::fromUtf8(rest)), key);
        } catch (const SharekhanAuthError&) {
        }
        return 0;
    }

    const QByteArray sealed = SharekhanAuth::encrypt_token(rest, secret_key(), nonce);
    const QString pasted = pasted_form(sealed, mode >> 1);
    const std::optional<QByteArray> expected = expected_session(rest);
    std::optional<QString> session;
    try {
        session = auth.generate_session(request_token_from_paste(pasted), key);
    } catch (const SharekhanAuthError&) {
    }
    FUZZ_CHECK(session.has_value() == expected.has_value());
    if (session)
        FUZZ_CHECK(SharekhanAuth::try_decrypt(*session, secret_key(), nonce) == *expected);
    return 0;
}
