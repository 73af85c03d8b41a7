#pragma once

#include "http_transport.h"
#include "storage/json_text.h"

#include <QString>

namespace kova {

// Angel One's SmartAPI over HTTPS, at the API root of the settings. Every call hands back the
// broker's JSON answer as it came, a refusal included; BrokerError when no answer came back,
// when the broker refused the access token (text: its message and code, e.g.
// "Invalid Token (AG8001)") or when it refused for exceeding its access rate. The portfolio
// reads (funds, holdings, positions, order book) also fail on any other refusal (an HTTP error
// status, an envelope with `status` false) but the "nothing found" codes AB1013 to AB1016, and
// with SessionExpiredError on HTTP 401 or 403 or the token codes AG8001 to AG8003.
class SmartConnect {
public:
    explicit SmartConnect(const QString& api_key, const QString& access_token = QString());

    // Without "Bearer ", which the calls add themselves.
    void setAccessToken(const QString& access_token);
    void setUserId(const QString& user_id);
    QString userId() const { return user_id_; }

    // On success the session's token serves the calls that follow.
    Json generateSession(const QString& client_code, const QString& password, const QString& totp);
    Json placeOrder(const Json& params);
    Json modifyOrder(const Json& params);
    Json cancelOrder(const QString& order_id, const QString& variety);
    Json getCandleData(const Json& params);
    Json rmsLimit();
    Json holding();
    Json position();
    Json orderBook();

    // The status and clock of the last call's answer.
    AnswerInfo last_answer;

private:
    enum class Refusals {
        Answer,    // handed back: the caller reads the broker's reason
        RateFails, // an HTTP 429 throws RateLimitError
        ReadFails, // a portfolio read: every refusal fails
    };
    Json call(const QByteArray& method, const QString& path, const Json* body, bool signed_in,
              Refusals refusals = Refusals::Answer);

    QString root_;
    QString api_key_;
    QString access_token_;
    QString user_id_;
    HttpTransport transport_;
};

} // namespace kova
