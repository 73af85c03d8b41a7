/*
 * Logs a user in to Sharekhan or Angel One and turns the outcome into a message box, a record to
 * store and a broker login message. For Sharekhan the user first opens the address from
 * sharekhan_login_url, then pastes back the request token, which connect_broker exchanges for an
 * access token. For Angel One it logs in with the password and a time-based code. A failed login
 * returns early through stop, before the store is touched. The saved record can later refill the
 * form through broker_form_from_record.
 */
#include "broker_connect.h"

#include "link/protocol.h"
#include "log_text.h"
#include "sharekhan_auth.h"
#include "smart_connect.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "totp.h"

#include <exception>
#include <stdexcept>

namespace kova {

namespace {

using Kind = BoxKind;

// Both names are compared exactly with `user_broker`, so case matters.
const QString k_sharekhan = QStringLiteral("SHAREKHAN");
const QString k_angelone = QStringLiteral("ANGELONE");

QString text_of(const Json& record, const char* key, const char* fallback = "") {
    return to_qstring(protocol::text_or(record, key, fallback));
}

// The result carries only the box; its other fields keep their defaults.
BrokerConnectResult stop(Kind kind, const QString& title, const QString& text) {
    BrokerConnectResult r;
    r.box = {kind, title, text};
    return r;
}

// A customer id keeps the broker's number; anything else becomes text.
Json customer_id_value(const Json& value) {
    // Keeping the type matters because this value goes into both the stored record and the login
    // message: 1234 stays a number and "1234" stays a string.
    if (value.is_number() || value.is_string())
        return value;
    // Covers a missing id too, since sharekhan_session passes null when the key is absent.
    if (value.is_null())
        return Json("");
    return Json(to_wire_text(value));
}

// Text form for the result's own field; the record keeps the JSON value.
QString customer_id_text(const Json& value) {
    return value.is_string() ? to_qstring(value.get<std::string>())
                             : to_qstring(to_wire_text(value));
}

// An empty access token is the sign of failure that connect_broker tests for.
struct Session {
    QString access_token;
    Json customer_id = "";
};

// Reads the access token and customer id at the top level or inside `data`.
Session sharekhan_session(const Json& answer) {
    Session s;
    if (!answer.is_object() || answer.empty())
        return s;
    // A "token" at the top level wins even when it is empty; `data` is then not looked at. The
    // contains tests also guard the subscript, as reading a missing key of a const Json is
    // undefined.
    if (answer.contains("token")) {
        s.access_token = text_of(answer, "token");
        s.customer_id = customer_id_value(answer.value("customerId", Json()));
    } else if (answer.contains("data") && answer["data"].is_object()) {
        const Json& data = answer["data"];
        s.access_token = text_of(data, "token");
        s.customer_id = customer_id_value(data.value("customerId", Json()));
    }
    return s;
}

} // namespace

// The request token is not restored, so a Sharekhan user has to paste one for each connection.
BrokerForm broker_form_from_record(const Json& record) {
    BrokerForm f;
    if (!record.is_object())
        return f;
    // Presence decides, not content: an empty "api_key_val" is returned as it is and "api_key" is
    // not tried. The first names are those connect_broker writes.
    auto first_of = [&record](const char* key, const char* older) {
        if (record.contains(key))
            return text_of(record, key);
        return older ? text_of(record, older) : QString();
    };
    f.login_id = first_of("login", nullptr);
    f.password = first_of("password", nullptr);
    f.api_key = first_of("api_key_val", "api_key");
    f.secret_key = first_of("secret", "secret_key");
    f.totp_secret = first_of("totp_secret", nullptr);
    return f;
}

// Accepts the whole redirect address or the bare token. From "?request_token=ab%2Bc&state=1" it
// cuts "ab%2Bc" and returns "ab+c". Decoding comes after the cut, so an encoded "&" (%26) inside
// the token does not end it early.
QString request_token_from_paste(const QString& pasted) {
    static const QString marker = QStringLiteral("request_token=");
    QString token = pasted;
    const int at = pasted.indexOf(marker);
    if (at >= 0) {
        const int start = at + marker.size();
        const int end = pasted.indexOf(QLatin1Char('&'), start);
        token = end < 0 ? pasted.mid(start) : pasted.mid(start, end - start);
    }
    return QUrl::fromPercentEncoding(token.toUtf8()).trimmed();
}

QUrl sharekhan_login_url(const QString& api_key) {
    const AppSettings settings = AppSettings::current();
    QString root = settings.sharekhan_api_root.trimmed();
    // Trailing slashes go because the path added below starts with one.
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // Encoded so that a stray "&" or "#" in the key cannot change the address.
    return QUrl(root + QStringLiteral("/skapi/auth/login.html?api_key=") +
                    QString::fromLatin1(QUrl::toPercentEncoding(api_key)) +
                    QStringLiteral("&state=") + settings.sharekhan_state,
                QUrl::StrictMode);
}

BrokerConnectResult connect_broker(const QString& user_broker, const QString& user_mobile,
                                   const BrokerForm& form, const std::shared_ptr<JsonStore>& store,
                                   const UnixSecondsClock& now) {
    // The login id is also put in upper case, and this form is what is sent, stored and returned.
    const QString login = form.login_id.trimmed().toUpper();
    const QString password = form.password.trimmed();
    const QString api_key = form.api_key.trimmed();
    // A field the chosen broker does not use stays empty and is stored that way: `totp_secret` for
    // Sharekhan, `secret_key` for Angel One.
    QString secret_key;
    QString totp_secret;
    QString access_token;
    Json customer_id = "";

    // A broker may echo what it was sent in its messages.
    SecretMask mask;
    // The request token is added both as pasted and as extracted, since a message could repeat
    // either form.
    for (const QString& s : {password, api_key, form.secret_key, form.totp_secret,
                             form.request_token, request_token_from_paste(form.request_token)})
        mask.add(s);

    if (user_broker == k_sharekhan) {
        secret_key = form.secret_key.trimmed();
        const QString pasted = form.request_token.trimmed();
        // The exchange needs all three, so it stops here before any request. The login id and
        // password play no part in it.
        if (api_key.isEmpty() || secret_key.isEmpty() || pasted.isEmpty())
            return stop(Kind::Warning, QStringLiteral("Error"),
                        QStringLiteral("Missing Credentials"));
        try {
            const QString token = request_token_from_paste(pasted);
            SharekhanAuth auth(api_key);
            const QString encrypted = auth.generate_session(token, secret_key);
            // Added before the request, so that an error raised by it cannot show this value in
            // the box.
            mask.add(encrypted);
            const Json answer = auth.get_access_token(encrypted);
            const Session session = sharekhan_session(answer);
            access_token = session.access_token;
            customer_id = session.customer_id;
            mask.add(access_token);
            // Success is judged by the token alone; the answer's "message" is read only to explain
            // a failure.
            if (access_token.isEmpty())
                return stop(Kind::Warning, QStringLiteral("Failed"),
                            QStringLiteral("API Error: ") +
                                mask.apply(text_of(answer, "message", "Unknown")));
        } catch (const std::exception& e) {
            return stop(Kind::Critical, QStringLiteral("Login Error"),
                        mask.apply(to_qstring(e.what())));
        }
    } else if (user_broker == k_angelone) {
        totp_secret = form.totp_secret.trimmed();
        try {
            // The code depends on the current time, so the caller has to supply a clock; an empty
            // one counts as time 0.
            const QString code = totp_code(totp_secret, now ? now() : 0);
            SmartConnect api(api_key);
            const Json answer = api.generateSession(login, password, code);
            // Thrown to reach the handler below, which shows it as "Angel Error". It also makes
            // the subscript on the const answer valid.
            if (!answer.is_object() || !answer.contains("status"))
                throw std::runtime_error("Angel One's login answer has no status");
            // Only a literal false stops here; with another status the token check below decides.
            if (answer["status"] == false)
                return stop(Kind::Warning, QStringLiteral("Login Failed"),
                            mask.apply(text_of(answer, "message", "Unknown")));
            const Json data = answer.value("data", Json());
            if (data.is_object())
                access_token = text_of(data, "jwtToken");
            // Storing an empty session would report a failed login as a success and make
            // every later order fail.
            if (access_token.isEmpty())
                return stop(Kind::Warning, QStringLiteral("Login Failed"),
                            QStringLiteral("Angel One accepted the login but sent no session "
                                           "token. Nothing was saved; please try again."));
            // Angel One's customer id is simply the login id in upper case.
            customer_id = to_std(login);
        } catch (const std::exception& e) {
            return stop(Kind::Critical, QStringLiteral("Angel Error"),
                        mask.apply(to_qstring(e.what())));
        }
    }

    BrokerConnectResult r;
    r.connected = true;
    r.login_id = login;
    r.api_key = api_key;
    r.access_token = access_token;
    r.customer_id = customer_id_text(customer_id);
    // `customer_id` goes in as Json so that a numeric id stays a number, while `r.customer_id`
    // holds its text.
    r.record = Json{{"broker", to_std(user_broker)},        {"login", to_std(login)},
                    {"password", to_std(password)},         {"api_key_val", to_std(api_key)},
                    {"secret", to_std(secret_key)},         {"totp_secret", to_std(totp_secret)},
                    {"access_token", to_std(access_token)}, {"customer_id", customer_id}};
    r.broker_login =
        protocol::build_broker_login_dialog({user_mobile, user_broker, login, password, api_key,
                                             secret_key, totp_secret, access_token, customer_id});
    r.box = {Kind::Information, QStringLiteral("Success"),
             QStringLiteral("Broker Connected & Saved!")};
    // Without a store nothing is saved and the success box stands. A failed write changes only the
    // box: `connected` stays true and the session in the result can still be used.
    if (store && !store->put("broker_config", r.record)) {
        log_line(QStringLiteral("CLIENT: Broker credentials could not be written to ") +
                 store->filename() + QStringLiteral("; they hold until logout."));
        r.box = {Kind::Warning, QStringLiteral("Not Saved"),
                 QStringLiteral("Broker Connected, but the credentials could not be written to "
                                "the data file. They hold until you log out; connect again "
                                "once the disk can be written.")};
    } else if (store && !store->secrets_kept()) {
        // Without a sealing key the secrets are written empty: the next start has none.
        log_line(std::string("CLIENT: No key protects the broker secrets at rest; the broker "
                             "login holds for this run only."));
        r.box = {Kind::Warning, QStringLiteral("Connected for This Run"),
                 QStringLiteral("Broker Connected, but no key was available to protect the "
                                "broker secrets at rest, so they were not stored. The broker "
                                "login holds until the program ends; connect again at the next "
                                "start.")};
    }
    return r;
}

} // namespace kova
