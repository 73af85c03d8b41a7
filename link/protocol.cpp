/*
 * Translates between the link's JSON messages and typed values. An incoming message is classified
 * first and then read by the decoder for its kind; outgoing messages are built as objects with a
 * "type" field. Decoders do not reject malformed input but fall back to defaults, mostly through
 * text_or. The functions keep no state and send nothing themselves. A history task's
 * server_row_index is carried through decoding and put back into the response, which ties the
 * answer to its row.
 */
#include "protocol.h"

namespace kova::protocol {

namespace {

bool has(const Json& m, const char* key) {
    return m.is_object() && m.contains(key);
}

// A missing "type", or one that is not text, matches nothing. The text is compared by reference,
// so no string is copied per test.
bool type_is(const Json& m, const char* type) {
    const auto it = m.find("type");
    return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

Json str(const QString& s) {
    return Json(s.toStdString());
}

} // namespace

// The order matters: a message holding "script_data" is a snapshot whatever its "type" says.
// Values that are not objects are dropped before the field lookups.
MessageKind classify_message(const Json& m) {
    if (!m.is_object())
        return MessageKind::Ignored;
    if (has(m, "script_data") || type_is(m, "SCRIPT_DATA"))
        return MessageKind::Snapshot;
    if (type_is(m, "login_response"))
        return MessageKind::LoginResponse;
    if (type_is(m, "signup_response"))
        return MessageKind::SignupResponse;
    if (type_is(m, "broker_login_response")) {
        const auto it = m.find("status");
        if (it != m.end() && it->is_string() && it->get_ref<const std::string&>() == "success")
            return MessageKind::BrokerLoginSuccess;
        // A broker login that did not succeed gets no kind of its own, so its message text is not
        // passed on from here.
        return MessageKind::Ignored;
    }
    if (type_is(m, "fetch_history_request"))
        return MessageKind::FetchHistoryRequest;
    if (type_is(m, "process_history_tasks"))
        return MessageKind::ProcessHistoryTasks;
    if (type_is(m, "script_master_response"))
        return MessageKind::ScriptMasterResponse;
    return MessageKind::Ignored;
}

// Returns a copy. "script_data" wins over "payload", and a snapshot with neither, such as a bare
// "SCRIPT_DATA" type, reads as an empty list.
Json snapshot_of(const Json& m) {
    if (has(m, "script_data"))
        return m.at("script_data");
    if (has(m, "payload"))
        return m.at("payload");
    return Json::array();
}

// Same choice as snapshot_of but without copying. The pointer must not be null.
std::shared_ptr<const Json> shared_snapshot_of(const std::shared_ptr<const Json>& m) {
    if (has(*m, "script_data"))
        return std::shared_ptr<const Json>(m, &m->at("script_data"));
    if (has(*m, "payload"))
        return std::shared_ptr<const Json>(m, &m->at("payload"));
    return std::make_shared<const Json>(Json::array());
}

// The fallback covers a missing key, a null and a message that is not an object. An empty string
// is a present value and is returned as it is; numbers, booleans and nested values come back as
// their JSON text.
std::string text_or(const Json& m, const char* key, const std::string& fallback) {
    if (!has(m, key))
        return fallback;
    const Json& v = m.at(key);
    if (v.is_null())
        return fallback;
    if (v.is_string())
        return v.get<std::string>();
    return to_wire_text(v);
}

// Success needs the exact text "success"; a missing status counts as failure. The default message
// is filled in even on success, so check the flag first.
LoginResponse decode_login_response(const Json& m) {
    LoginResponse r;
    r.success = text_or(m, "status", "") == "success";
    r.message = text_or(m, "message", "Invalid Credentials");
    r.name = text_or(m, "name", "");
    r.mobile = text_or(m, "mobile", "");
    r.broker = text_or(m, "broker", "");
    return r;
}

SignupResponse decode_signup_response(const Json& m) {
    SignupResponse r;
    r.success = text_or(m, "status", "") == "success";
    r.message = text_or(m, "message", "Registration could not be completed.");
    return r;
}

// Items are read whatever the status says, so a failed response that carries data still yields
// them.
ScriptMasterResponse decode_script_master_response(const Json& m) {
    ScriptMasterResponse r;
    r.success = text_or(m, "status", "") == "success";
    r.message = text_or(m, "message", "Unknown Server Error");
    const auto it = m.find("data");
    if (it == m.end() || !it->is_array())
        return r;
    // An upper bound, since entries that are not text or have no "|" are skipped below.
    r.items.reserve(it->size());
    for (const Json& item : *it) {
        if (!item.is_string())
            continue;
        const std::string& s = item.get_ref<const std::string&>();
        const size_t first = s.find('|');
        if (first == std::string::npos)
            continue;
        // Cuts "12|AB|x" into "12" and "AB": the bars are at 2 and 5, so the second part has 5 - 2
        // - 1 = 2 characters. Without a second bar it runs to the end, and text after a second bar
        // is dropped.
        const size_t second = s.find('|', first + 1);
        r.items.emplace_back(s.substr(0, first),
                             s.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                             : second - first - 1));
    }
    return r;
}

// A value that is not an object gives a task with the struct's own defaults, not the "NSE" and "1"
// used below for missing fields.
HistoryTask decode_history_task(const Json& t) {
    HistoryTask task;
    if (!t.is_object())
        return task;
    // Kept as raw JSON, so a number or a text goes back to the server in the type it came in.
    if (t.contains("server_row_index"))
        task.server_row_index = t.at("server_row_index");
    task.list_id = text_or(t, "list_id", "");
    task.exchange = text_or(t, "exchange", "NSE");
    task.interval = text_or(t, "interval", "1");
    const auto syn = t.find("synthesis");
    // A JSON true is normalised to "TRUE"; other values go through text_or, so texts such as "ON"
    // keep their spelling for the caller to interpret.
    task.synthesis = (syn != t.end() && syn->is_boolean() && syn->get<bool>())
                         ? std::string("TRUE")
                         : text_or(t, "synthesis", "FALSE");
    task.target_interval = text_or(t, "target_interval", "");
    return task;
}

// Entries that are not objects become default tasks instead of being skipped, so positions match
// the received list.
std::vector<HistoryTask> decode_history_batch(const Json& m) {
    std::vector<HistoryTask> tasks;
    const auto it = m.find("data");
    if (it == m.end() || !it->is_array())
        return tasks;
    for (const Json& t : *it)
        tasks.push_back(decode_history_task(t));
    return tasks;
}

Json build_login(const QString& mobile, const QString& password) {
    Json m = Json::object();
    m["type"] = "login";
    m["mobile"] = str(mobile);
    m["password"] = str(password);
    return m;
}

Json build_signup(const QString& mobile, const QString& name, const QString& broker,
                  const QString& password) {
    Json m = Json::object();
    m["type"] = "signup";
    m["mobile"] = str(mobile);
    m["name"] = str(name);
    m["broker"] = str(broker);
    m["password"] = str(password);
    return m;
}

// The time is written as given, without a zone or offset, so the caller must pass local time.
Json build_audit_log(const QString& mobile, const QDateTime& local_time) {
    Json m = Json::object();
    m["type"] = "audit_log";
    m["mobile"] = str(mobile);
    m["action"] = "Accepted Risk";
    m["time"] = str(local_time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return m;
}

// Four fields are left out when blank instead of being sent empty; the others are always present,
// even if empty.
Json build_broker_login_auto(const StoredBrokerLogin& v) {
    Json m = Json::object();
    m["type"] = "broker_login";
    m["mobile"] = str(v.mobile);
    m["broker"] = str(v.broker);
    m["access_token"] = str(v.access_token);
    m["login_id"] = str(v.login_id);
    // The pointers refer into v, so the loop can test and add the values without copying them
    // first.
    const std::pair<const char*, const QString*> optional[] = {{"api_key", &v.api_key},
                                                               {"secret_key", &v.secret_key},
                                                               {"totp_secret", &v.totp_secret},
                                                               {"customer_id", &v.customer_id}};
    for (const auto& [key, value] : optional)
        if (!value->trimmed().isEmpty())
            m[key] = str(*value);
    return m;
}

// Tests presence, not content. In a message from build_broker_login_auto the key means a value
// that is not blank, while build_broker_login_dialog always writes it, even empty.
bool carries_api_key(const Json& broker_login) {
    return has(broker_login, "api_key");
}

Json build_broker_login_dialog(const DialogBrokerLogin& v) {
    Json m = Json::object();
    m["type"] = "broker_login";
    m["mobile"] = str(v.mobile);
    m["broker"] = str(v.broker);
    m["login_id"] = str(v.login_id);
    m["broker_password"] = str(v.broker_password);
    m["api_key"] = str(v.api_key);
    m["secret_key"] = str(v.secret_key);
    m["totp_secret"] = str(v.totp_secret);
    m["access_token"] = str(v.access_token);
    // Stays JSON to keep the type the caller supplied; null becomes an empty text, so the field is
    // never sent as null.
    m["customer_id"] = v.customer_id.is_null() ? Json("") : v.customer_id;
    return m;
}

Json build_fetch_script_master() {
    Json m = Json::object();
    m["type"] = "fetch_script_master";
    return m;
}

Json build_client_add_script(const QString& script_code, const QString& script_name,
                             const QString& exchange, const QString& tab_type) {
    Json m = Json::object();
    m["type"] = "client_add_script";
    m["script_code"] = str(script_code);
    m["script_name"] = str(script_name);
    m["exchange"] = str(exchange);
    m["tab_type"] = str(tab_type);
    return m;
}

Json build_client_payment_info(const QString& mobile, const QString& ref_no) {
    Json m = Json::object();
    m["type"] = "client_payment_info";
    m["mobile"] = str(mobile);
    m["ref_no"] = str(ref_no);
    return m;
}

// result_data holds the candles on success and the error text otherwise, so a reader must look at
// "status" first.
Json build_history_task_response(const Json& server_row_index, const Json& result_data,
                                 bool success) {
    Json record = Json::object();
    record["server_row_index"] = server_row_index;
    record["result_data"] = result_data;
    record["status"] = success ? "success" : "error";
    Json m = Json::object();
    m["type"] = "history_task_response";
    // The format takes a list of results, and this builder always sends exactly one.
    m["results"] = Json::array({record});
    return m;
}

// Amounts travel as text exactly as the caller formatted them, with no numeric conversion here.
Json build_client_fund_update(const QString& mobile, const QString& available, const QString& used,
                              const QString& holding_total) {
    Json m = Json::object();
    m["type"] = "client_fund_update";
    m["mobile"] = str(mobile);
    m["available"] = str(available);
    m["used"] = str(used);
    m["holding_total"] = str(holding_total);
    // Fixed rather than passed in, so this builder suits funds of that broker alone.
    m["broker"] = "SHAREKHAN";
    return m;
}

} // namespace kova::protocol
