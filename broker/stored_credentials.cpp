/*
 * Reads the stored broker record into plain texts and withholds it when it belongs to another
 * broker than the selected one. stored_broker runs the steps in order: load, convert, compare,
 * then settle the customer id.
 */
#include "stored_credentials.h"

#include "link/protocol.h"

namespace kova {

BrokerValues broker_values_from_record(const Json& record) {
    auto text = [&record](const char* key) {
        return to_qstring(protocol::text_or(record, key, std::string()));
    };
    BrokerValues v;
    v.broker = text("broker");
    v.login_id = text("login");
    v.password = text("password");
    v.api_key = text("api_key_val");
    v.access_token = text("access_token");
    // The login stands in only when the member is missing; one that is there but empty stays
    // empty.
    v.customer_id =
        (record.is_object() && record.contains("customer_id")) ? text("customer_id") : v.login_id;
    v.secret_key = text("secret");
    v.totp_secret = text("totp_secret");
    return v;
}

bool record_fits_broker(const BrokerValues& values, const QString& user_broker) {
    // With no broker selected nothing is sent anywhere.
    const bool a_broker =
        user_broker == QLatin1String("ANGELONE") || user_broker == QLatin1String("SHAREKHAN");
    return !a_broker || values.broker == user_broker;
}

StoredBroker stored_broker(const JsonStore* store, const QString& user_broker) {
    Json record = store ? store->get("broker_config", Json::object()) : Json::object();
    if (!record.is_object())
        record = Json::object();
    StoredBroker out;
    out.values = broker_values_from_record(record);
    if (!record.empty() && !record_fits_broker(out.values, user_broker)) {
        // The name is saved before the values are cleared. The record is emptied too, or the
        // customer id below would still come from the other broker.
        out.other_broker = out.values.broker;
        out.values = BrokerValues();
        record = Json::object();
    }
    out.customer_id =
        record.contains("customer_id") ? record["customer_id"] : Json(to_std(out.values.login_id));
    return out;
}

} // namespace kova
