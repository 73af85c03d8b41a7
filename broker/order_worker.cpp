#include "order_worker.h"

#include "angel_one_wrapper.h"
#include "link/protocol.h"
#include "log_text.h"
#include "sharekhan_wrapper.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "stored_credentials.h"

#include <exception>
#include <thread>

namespace kova {

namespace {

using Kind = MessagePresenter::Kind;

void post_box(const ShowOrderBox& show_box, Kind kind, const QString& title, const QString& text) {
    if (!show_box)
        return;
    post_to_ui([show_box, kind, title, text] { show_box(kind, title, text); });
}

QString text_of(const Json& record, const char* key, const char* fallback) {
    return to_qstring(protocol::text_or(record, key, fallback));
}

void angel_order(const BrokerValues& cred, const SecretMask& mask, const ShowOrderBox& show_box,
                 const QString& code, const QString& name, const QString& trans_type,
                 const QString& qty, const QString& exch, const QString& product) {
    QString token = cred.access_token;
    AngelOneWrapper angel(cred.api_key, token.remove(QStringLiteral("Bearer ")).trimmed());
    const Json answer = angel.place_order(name, code, trans_type, qty, exch, product);
    log_line(QStringLiteral("ANGEL RESP: ") + mask.apply(log_text(answer)));

    QString order_id;
    bool placed = false;
    if (answer.is_string()) {
        order_id = to_qstring(answer.get<std::string>());
        placed = order_id.toUcs4().size() > 2;
    } else if (answer.is_object() && answer.value("status", Json()) == true) {
        placed = true;
        const Json data = answer.value("data", Json());
        order_id = data.is_object() ? text_of(data, "orderid", "Unknown") : "Unknown";
    }
    order_id = mask.apply(order_id);

    if (placed) {
        log_line(QStringLiteral("SUCCESS: Order ") + order_id);
        post_box(show_box, Kind::Information, QStringLiteral("Success"),
                 QStringLiteral("Order Placed (") + product + QStringLiteral(")\nID: ") + order_id);
        return;
    }
    const QString reason = mask.apply(
        answer.is_object() ? text_of(answer, "message", "Unknown Error") : "Unknown Error");
    log_line(QStringLiteral("FAILED: ") + reason);
    post_box(show_box, Kind::Warning, QStringLiteral("Failed"),
             QStringLiteral("Order Failed: ") + reason);
}

void sharekhan_order(const BrokerValues& cred, const Json& customer_id, const SecretMask& mask,
                     const ShowOrderBox& show_box, const QString& code, const QString& name,
                     const QString& trans_type, const QString& qty, const QString& exch) {
    if (!SharekhanWrapper::whole_number(code))
        return;
    SharekhanWrapper sharekhan(cred.api_key, cred.access_token);
    const std::optional<Json> answer =
        sharekhan.place_order(code, trans_type, qty, name, exch, customer_id, cred.login_id);
    log_line(QStringLiteral("SK RAW RESP: ") +
             (answer ? mask.apply(log_text(*answer)) : QStringLiteral("None")));

    if (!answer) {
        post_box(show_box, Kind::Warning, QStringLiteral("Network Error"),
                 QStringLiteral("No Response from Sharekhan"));
        return;
    }
    if (!answer->is_object() || answer->empty())
        return;

    const QString status = answer->contains("status") ? text_of(*answer, "status", "")
                                                      : text_of(*answer, "responseCode", "");
    const Json data_member = answer->value("data", Json());
    const Json data = data_member.is_object() ? data_member : Json::object();
    const QString order_id = mask.apply(text_of(data, "orderId", "0"));
    QString reason = text_of(data, "errormsg", "");
    if (reason.isEmpty())
        reason = text_of(*answer, "message", "");
    reason = mask.apply(reason);

    if (status == QLatin1String("200") && order_id != QLatin1String("0")) {
        log_line(QStringLiteral("SUCCESS: Order Placed ") + order_id);
        post_box(show_box, Kind::Information, QStringLiteral("Order Success"),
                 QStringLiteral("Placed: ") + name + QStringLiteral("\nID: ") + order_id);
        return;
    }
    log_line(QStringLiteral("FAILED: ") + reason);
    post_box(show_box, Kind::Warning, QStringLiteral("Order Rejected"),
             QStringLiteral("Reason: ") + reason);
}

} // namespace

void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch, const QString& product_type) {
    SecretMask mask;
    try {
        const auto store = session.user_store();
        Json record = store ? store->get("broker_config", Json::object()) : Json::object();
        if (!record.is_object())
            record = Json::object();
        const BrokerValues cred = broker_values_from_record(record);
        const Json customer_id =
            record.contains("customer_id") ? record["customer_id"] : Json(to_std(cred.login_id));
        for (const QString& secret :
             {cred.api_key, cred.access_token, cred.password, cred.secret_key, cred.totp_secret})
            mask.add(secret);

        const QString product =
            (product_type.isEmpty() || product_type == QLatin1String("INTRADAY"))
                ? QStringLiteral("DELIVERY")
                : product_type;
        log_line("");
        log_line(QStringLiteral(">>> EXECUTION START: ") + name + QStringLiteral(" | Type: ") +
                 trans_type + QStringLiteral(" | Prod: ") + product + QStringLiteral(" <<<"));

        if (cred.api_key.isEmpty() || cred.access_token.isEmpty()) {
            log_line("ORDER ERROR: Missing Credentials");
            return;
        }
        const QString broker = session.user_broker();
        if (broker == QLatin1String("ANGELONE"))
            angel_order(cred, mask, show_box_on_ui, code, name, trans_type, qty, exch, product);
        else if (broker == QLatin1String("SHAREKHAN"))
            sharekhan_order(cred, customer_id, mask, show_box_on_ui, code, name, trans_type, qty,
                            exch);
    } catch (const std::exception& e) {
        log_line("EXECUTION EXCEPTION: " + mask.apply(std::string(e.what())));
    } catch (...) {
        log_line("EXECUTION EXCEPTION: unknown failure");
    }
}

void process_trade_queue(TradeQueue& queue, const SessionState& session,
                         const ShowOrderBox& show_box_on_ui, const OrderWorkerTimings& timings) {
    for (;;) {
        const OrderTask task = queue.take();
        execute_order(session, show_box_on_ui, task.code, task.name, task.trans_type, task.qty,
                      task.exch);
        try {
            if (timings.sleep)
                timings.sleep(timings.pause);
            else
                std::this_thread::sleep_for(timings.pause);
        } catch (...) {
        }
    }
}

void start_order_worker(std::shared_ptr<TradeQueue> queue, std::shared_ptr<SessionState> session,
                        ShowOrderBox show_box_on_ui, OrderWorkerTimings timings) {
    std::thread([queue = std::move(queue), session = std::move(session),
                 show_box = std::move(show_box_on_ui), timings = std::move(timings)] {
        process_trade_queue(*queue, *session, show_box, timings);
    }).detach();
}

} // namespace kova
