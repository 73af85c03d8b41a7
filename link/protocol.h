#pragma once

#include "storage/json_text.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The server protocol: what each inbound message means and the exact members of each
// outbound one. Handlers and senders live elsewhere; this file only decodes and builds.
namespace kova::protocol {

// Inbound, in the order the dispatcher tests them.
enum class MessageKind {
    Snapshot,
    LoginResponse,
    SignupResponse,
    BrokerLoginSuccess,
    FetchHistoryRequest,
    ProcessHistoryTasks,
    ScriptMasterResponse,
    Ignored,
};

MessageKind classify_message(const Json& message);

// The signal snapshot a Snapshot message carries: `script_data` whatever it holds, else
// `payload`, else an empty list.
Json snapshot_of(const Json& message);
// The same without a copy: it shares the message, which it keeps alive.
std::shared_ptr<const Json> shared_snapshot_of(const std::shared_ptr<const Json>& message);

// A member read as text: missing or null gives the fallback, a string itself, anything else
// its JSON text (a number 1 reads "1").
std::string text_or(const Json& message, const char* key, const std::string& fallback);

struct LoginResponse {
    bool success = false;
    std::string message; // defaults to "Invalid Credentials"
    std::string name;
    std::string mobile;
    std::string broker;
};
LoginResponse decode_login_response(const Json& message);

struct SignupResponse {
    bool success = false;
    std::string message; // defaults to "Registration could not be completed."
};
SignupResponse decode_signup_response(const Json& message);

struct ScriptMasterResponse {
    bool success = false;
    std::vector<std::pair<std::string, std::string>> items; // code, name
    std::string message;                                    // defaults to "Unknown Server Error"
};
ScriptMasterResponse decode_script_master_response(const Json& message);

struct HistoryTask {
    Json server_row_index; // echoed unchanged; null when missing
    std::string list_id;
    std::string exchange = "NSE";
    std::string interval = "1";
    std::string synthesis = "FALSE";
    std::string target_interval;
};
HistoryTask decode_history_task(const Json& task);
// The `data` list of a batch; a missing or non-list `data` is an empty batch.
std::vector<HistoryTask> decode_history_batch(const Json& message);

// Outbound builders; members in the wire order.
Json build_login(const QString& mobile, const QString& password);
Json build_signup(const QString& mobile, const QString& name, const QString& broker,
                  const QString& password);
Json build_audit_log(const QString& mobile, const QDateTime& local_time);

struct StoredBrokerLogin {
    QString mobile;
    QString broker;
    QString access_token;
    QString login_id;
    QString api_key;
    QString secret_key;
    QString totp_secret;
    QString customer_id;
};
// The automatic form: the last four members only when not blank. It carries no password.
Json build_broker_login_auto(const StoredBrokerLogin& values);
bool carries_api_key(const Json& broker_login);

struct DialogBrokerLogin {
    QString mobile;
    QString broker;
    QString login_id;
    QString broker_password;
    QString api_key;
    QString secret_key;
    QString totp_secret;
    QString access_token;
    Json customer_id; // text, or the broker's number
};
Json build_broker_login_dialog(const DialogBrokerLogin& values);

Json build_fetch_script_master();
Json build_client_add_script(const QString& script_code, const QString& script_name,
                             const QString& exchange, const QString& tab_type);
Json build_client_payment_info(const QString& mobile, const QString& ref_no);
// `result_data`: the candle list on success, the error text otherwise.
Json build_history_task_response(const Json& server_row_index, const Json& result_data,
                                 bool success);
Json build_client_fund_update(const QString& mobile, const QString& available, const QString& used,
                              const QString& holding_total);

} // namespace kova::protocol
