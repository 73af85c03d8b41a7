#pragma once

#include "storage/json_store.h"
#include "storage/json_text.h"

#include <QString>

namespace kova {

// The broker values of a stored "broker_config" record, as texts.
struct BrokerValues {
    QString broker;
    QString login_id;
    QString password;
    QString api_key;
    QString access_token;
    QString customer_id; // the login when the record has no customer id at all
    QString secret_key;
    QString totp_secret;
};

// Missing members read as empty texts; a numeric customer id reads as its digits.
BrokerValues broker_values_from_record(const Json& broker_config);

// A stored record acts only for the broker it was made for: another broker would be sent its
// key and token.
bool record_fits_broker(const BrokerValues& values, const QString& user_broker);

// The "broker_config" record of a user's store as an order or a lookup uses it: its values, and
// the customer id as the broker's calls take it (as stored, a number or a text; the login when
// the record has none). A missing store or record reads as an empty one, and so does a record
// made for another broker than `user_broker` (`other_broker` then names the record's).
struct StoredBroker {
    BrokerValues values;
    Json customer_id;
    QString other_broker;
};
StoredBroker stored_broker(const JsonStore* store, const QString& user_broker);

} // namespace kova
