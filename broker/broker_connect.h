#pragma once

#include "storage/box_kind.h"
#include "storage/json_store.h"
#include "storage/json_text.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

namespace kova {

// What the broker login dialog holds: every field as typed, untrimmed.
struct BrokerForm {
    QString login_id;
    QString password;
    QString api_key;
    QString secret_key;
    QString request_token; // a token or the whole redirect address that carries it
    QString totp_secret;
};

// The dialog's pre-fill from a stored "broker_config" (null or any value: all empty). Records
// from older versions name the API key "api_key" and the secret "secret_key".
BrokerForm broker_form_from_record(const Json& record);

// The token of a pasted request token or redirect address, percent-decoded once and trimmed.
QString request_token_from_paste(const QString& pasted);

// Sharekhan's browser login page for the API key as typed, with the settings' root and state.
QUrl sharekhan_login_url(const QString& api_key);

struct BrokerConnectBox {
    BoxKind kind = BoxKind::Information;
    QString title;
    QString text;
};

// The outcome of one "Save & Connect". On a stop nothing was stored and only `box` counts.
struct BrokerConnectResult {
    bool connected = false;
    BrokerConnectBox box;
    Json record;       // the "broker_config" now stored
    Json broker_login; // the dialog form of "broker_login" for the server
    // The four in-memory values a connect replaces.
    QString login_id;
    QString api_key;
    QString access_token;
    QString customer_id;
};

using UnixSecondsClock = std::function<std::int64_t()>;

// Obtains the access token from `user_broker`'s broker (Angel One: a session opened with a TOTP
// code of `now`; Sharekhan: the request-token exchange; any other identifier: no broker call)
// and stores the record in `store` (none: nothing stored). Runs the broker calls on the
// calling thread; never throws. No box text carries a typed secret.
BrokerConnectResult connect_broker(const QString& user_broker, const QString& user_mobile,
                                   const BrokerForm& form, const std::shared_ptr<JsonStore>& store,
                                   const UnixSecondsClock& now);

} // namespace kova
