/*
 * Sends Angel One requests and sorts the answers into data, refusals handed back and refusals
 * thrown. The public methods only choose path, body and refusal mode; `call` does the rest, in a
 * fixed order: plain-text rate refusal, HTTP status, then the JSON envelope. generateSession
 * stores the token that the later calls send, so it must succeed first unless a token was given to
 * the constructor or setAccessToken. Each call overwrites `last_answer`, which is therefore to be
 * read before the next one.
 */
#include "smart_connect.h"

#include "broker_error.h"
#include "link/protocol.h"
#include "storage/app_settings.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace kova {

namespace {

const QString login_path = QStringLiteral("/rest/auth/angelbroking/user/v1/loginByPassword");
// Common start of the paths that need a signed-in session.
const QString secure = QStringLiteral("/rest/secure/angelbroking");

// Part of the broker's plain-text refusal "Access denied because of exceeding access rate".
const QByteArray access_rate_words = "exceeding access rate";

// The defaults are sent when no interface qualifies.
struct ClientAddress {
    QByteArray ip = "127.0.0.1";
    QByteArray mac = "00:00:00:00:00:00";
};

// The first running, non-loopback interface with an IPv4 address. The public address would
// need an outside service to learn, so the local one stands in for it.
const ClientAddress& client_address() {
    // Worked out once, on first use, and then kept for the life of the process, so a later change
    // of network is not noticed.
    static const ClientAddress address = [] {
        ClientAddress a;
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            const auto flags = nic.flags();
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
                (flags & QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                    continue;
                a.ip = entry.ip().toString().toLatin1();
                // An interface may report no hardware address; the default then stays beside the
                // real IP.
                if (!nic.hardwareAddress().isEmpty())
                    a.mac = nic.hardwareAddress().toLatin1();
                return a;
            }
        }
        return a;
    }();
    return address;
}

// Keeps the stored token bare, since `call` puts "Bearer " in front: "Bearer abc" and "abc" both
// become "abc". Without this the header could carry the word twice.
QString without_bearer(QString token) {
    return token.remove(QStringLiteral("Bearer ")).trimmed();
}

} // namespace

SmartConnect::SmartConnect(const QString& api_key, const QString& access_token)
    : root_(AppSettings::current().angelone_api_root), api_key_(api_key),
      access_token_(without_bearer(access_token)) {}

void SmartConnect::setAccessToken(const QString& access_token) {
    access_token_ = without_bearer(access_token);
}

void SmartConnect::setUserId(const QString& user_id) {
    user_id_ = user_id;
}

Json SmartConnect::call(const QByteArray& method, const QString& path, const Json* body,
                        bool signed_in, Refusals refusals) {
    const QUrl url = api_url(root_, path);
    HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"X-UserType", "USER"},
        {"X-SourceID", "WEB"},
        {"X-ClientLocalIP", client_address().ip},
        {"X-ClientPublicIP", client_address().ip},
        {"X-MACAddress", client_address().mac},
        {"X-PrivateKey", api_key_.toUtf8()},
    };
    // The login call goes without this header, even when a token from an earlier session is still
    // stored.
    if (signed_in)
        headers.append({"Authorization", "Bearer " + access_token_.toUtf8()});
    const QByteArray payload = body ? QByteArray::fromStdString(to_wire_text(*body)) : QByteArray();
    // Reset before sending, so that a send that throws does not leave the previous call's status
    // and clock behind.
    last_answer = AnswerInfo();
    const HttpResponse response = transport_.send(method, url, headers, payload);
    last_answer = answer_info(response);

    const std::string what = method.toStdString() + ' ' + url.toDisplayString().toStdString();
    const QByteArray text = response.body.trimmed();
    // Holds in every refusal mode and for any HTTP status. The text must be short and not JSON, so
    // an envelope that merely contains these words is handled as an envelope further down.
    if (text.size() < 512 && text.toLower().contains(access_rate_words) &&
        !parse_json(text.toStdString()))
        throw RateLimitError(text.toStdString() + " (HTTP " + std::to_string(response.status) +
                             ')');
    // Only candle calls take this way; a 429 in the other modes goes on to the checks below.
    if (refusals == Refusals::RateFails && response.status == 429)
        throw RateLimitError(std::string(too_many_requests) + " (HTTP 429) from " + what);
    const bool read = refusals == Refusals::ReadFails;
    // Comes before json_answer, so that a 401 or 403 whose body is not JSON still ends as a
    // SessionExpiredError. With message "Invalid Token", code AG8001 and status 401 the text
    // starts "Invalid Token (AG8001) (HTTP 401) from GET".
    if (read && (response.status == 401 || response.status == 403)) {
        // Whatever the body says, the session is over; its words go with it when it has some.
        const auto body = parse_json(response.body.toStdString());
        std::string words =
            body && body->is_object() ? protocol::text_or(*body, "message", "") : "";
        const std::string code =
            body && body->is_object()
                ? protocol::text_or(*body, body->contains("errorCode") ? "errorCode" : "errorcode",
                                    "")
                : "";
        if (words.empty())
            words = "Broker session refused";
        if (!code.empty())
            words += " (" + code + ')';
        throw SessionExpiredError(words + " (HTTP " + std::to_string(response.status) + ") from " +
                                  what);
    }

    Json answer = json_answer(response, what);
    if (!answer.is_object())
        return answer;
    // The code is looked up under both spellings, `errorCode` first; it is empty when the answer
    // has neither.
    const std::string code =
        protocol::text_or(answer, answer.contains("errorCode") ? "errorCode" : "errorcode", "");
    const bool token_code = code == "AG8001" || code == "AG8002" || code == "AG8003";
    // Gives the broker's message, or the fallback when that is empty, followed by the code in
    // brackets if there is one.
    const auto refusal_text = [&answer, &code](const char* fallback) {
        std::string words = protocol::text_or(answer, "message", "");
        if (words.empty())
            words = fallback;
        return code.empty() ? words : words + " (" + code + ')';
    };
    // An expired or unknown token comes in an envelope of its own; callers must see it fail.
    if (answer.contains("success") && answer["success"] == false && answer.contains("errorCode")) {
        // Thrown in every mode, order calls included. The code decides the type: AG8001 to AG8003
        // mean a lost session, others a plain BrokerError.
        if (token_code)
            throw SessionExpiredError(refusal_text("Access token refused"));
        throw BrokerError(refusal_text("Access token refused"));
    }
    // Orders and candles stop here: a refusal with `status` false goes back to the caller as the
    // answer.
    if (!read)
        return answer;
    // The same token codes can stand in an envelope without `success`, which the check above lets
    // pass.
    if (token_code)
        throw SessionExpiredError(refusal_text("Access token refused"));
    // "No orders (trades, holdings, positions) today" is an empty list, not a refusal.
    const bool nothing_found =
        code == "AB1013" || code == "AB1014" || code == "AB1015" || code == "AB1016";
    // The default null is not equal to false, so an answer without `status` is judged by its HTTP
    // status alone. A "nothing found" code skips both tests.
    if (!nothing_found && (response.status >= 400 || answer.value("status", Json()) == false))
        throw BrokerError(refusal_text("Refused") + " (HTTP " + std::to_string(response.status) +
                          ") from " + what);
    return answer;
}

Json SmartConnect::generateSession(const QString& client_code, const QString& password,
                                   const QString& totp) {
    const Json body{{"clientcode", to_std(client_code)},
                    {"password", to_std(password)},
                    {"totp", to_std(totp)}};
    Json answer = call("POST", login_path, &body, false);
    // The token is replaced only when `status` is true and `jwtToken` is a text; after a refused
    // login the earlier token stays in use. The answer goes back to the caller either way.
    if (answer.is_object() && answer.value("status", Json()) == true) {
        const Json data = answer.value("data", Json());
        if (data.is_object() && data.contains("jwtToken") && data["jwtToken"].is_string())
            setAccessToken(to_qstring(data["jwtToken"].get<std::string>()));
    }
    return answer;
}

// Sent in the default mode, so the caller must read `status` in the answer: a return without an
// exception does not mean that the order was accepted.
Json SmartConnect::placeOrder(const Json& params) {
    return call("POST", secure + QStringLiteral("/order/v1/placeOrder"), &params, true);
}

Json SmartConnect::modifyOrder(const Json& params) {
    return call("POST", secure + QStringLiteral("/order/v1/modifyOrder"), &params, true);
}

Json SmartConnect::cancelOrder(const QString& order_id, const QString& variety) {
    const Json body{{"variety", to_std(variety)}, {"orderid", to_std(order_id)}};
    return call("POST", secure + QStringLiteral("/order/v1/cancelOrder"), &body, true);
}

Json SmartConnect::getCandleData(const Json& params) {
    return call("POST", secure + QStringLiteral("/historical/v1/getCandleData"), &params, true,
                Refusals::RateFails);
}

// A null body sends an empty payload, as in the other portfolio reads.
Json SmartConnect::rmsLimit() {
    return call("GET", secure + QStringLiteral("/user/v1/getRMS"), nullptr, true,
                Refusals::ReadFails);
}

Json SmartConnect::holding() {
    return call("GET", secure + QStringLiteral("/portfolio/v1/getHolding"), nullptr, true,
                Refusals::ReadFails);
}

Json SmartConnect::position() {
    return call("GET", secure + QStringLiteral("/order/v1/getPosition"), nullptr, true,
                Refusals::ReadFails);
}

Json SmartConnect::orderBook() {
    return call("GET", secure + QStringLiteral("/order/v1/getOrderBook"), nullptr, true,
                Refusals::ReadFails);
}

} // namespace kova
