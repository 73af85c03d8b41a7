#include "order_update.h"

#include "angel_one_wrapper.h"
#include "link/protocol.h"
#include "log_text.h"
#include "sharekhan_wrapper.h"
#include "storage/log.h"

#include <exception>
#include <thread>

namespace kova {

namespace {

using Kind = MessagePresenter::Kind;

QString text_of(const Json& record, const char* key) {
    return to_qstring(protocol::text_or(record, key, ""));
}

QString or_default(const QString& value, const char* fallback) {
    return value.trimmed().isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

void process_order_update(const SessionState& session, const OrderUpdateRequest& request,
                          const OrderUpdateHooks& hooks) {
    SecretMask mask;
    try {
        const auto store = session.user_store();
        Json record = store ? store->get("broker_config", Json::object()) : Json::object();
        if (!record.is_object())
            record = Json::object();
        const QString api_key = text_of(record, "api_key_val");
        const QString access_token = text_of(record, "access_token");
        const QString login = text_of(record, "login");
        for (const char* secret :
             {"api_key_val", "access_token", "password", "secret", "totp_secret"})
            mask.add(text_of(record, secret));
        if (api_key.isEmpty() || access_token.isEmpty()) {
            if (hooks.show_box)
                hooks.show_box(Kind::Warning, QStringLiteral("Error"),
                               QStringLiteral("Not Logged In"));
            return;
        }

        QString message = QStringLiteral("Request Failed");
        const QString broker = session.user_broker();
        const bool cancel = request.action == QLatin1String("CANCEL");
        if (broker == QLatin1String("ANGELONE")) {
            QString token = access_token;
            AngelOneWrapper angel(api_key, token.remove(QStringLiteral("Bearer ")).trimmed());
            if (cancel) {
                const Json answer = angel.api.cancelOrder(request.order_id, "NORMAL");
                message = QStringLiteral("Cancel Status: ") + log_text(answer);
            } else {
                const Json params{
                    {"variety", "NORMAL"},
                    {"orderid", to_std(request.order_id)},
                    {"ordertype", "LIMIT"},
                    {"producttype", to_std(or_default(request.producttype, "INTRADAY"))},
                    {"duration", "DAY"},
                    {"price", to_std(request.new_price)},
                    {"quantity", to_std(request.new_qty)},
                    {"tradingsymbol", to_std(request.tradingsymbol)},
                    {"symboltoken", to_std(request.symboltoken)},
                    {"exchange", to_std(or_default(request.exchange, "NSE"))}};
                const Json answer = angel.api.modifyOrder(params);
                message = QStringLiteral("Modify Status: ") + log_text(answer);
            }
        } else if (broker == QLatin1String("SHAREKHAN")) {
            SharekhanWrapper sk(api_key, access_token);
            const Json customer_id =
                record.contains("customer_id") ? record["customer_id"] : Json(to_std(login));
            if (cancel) {
                const Json answer =
                    sk.sk.cancelOrder(request.order_id, QStringLiteral("NC"), customer_id);
                message = QStringLiteral("Cancel Req: ") + log_text(answer);
            } else {
                const Json answer = sk.modify_order(request.order_id, request.new_qty,
                                                    request.new_price, customer_id, login);
                message = QStringLiteral("Modify Req: ") + log_text(answer);
            }
        }
        message = mask.apply(message);
        log_line(QStringLiteral("ORDER UPDATE (") + request.action + QStringLiteral("): ") +
                 message);
        if (hooks.show_box)
            hooks.show_box(Kind::Information, QStringLiteral("Order Update"), message);
        if (hooks.refresh_later)
            hooks.refresh_later();
    } catch (const std::exception& e) {
        const QString text = mask.apply(to_qstring(e.what()));
        log_line(QStringLiteral("Update Error: ") + text);
        if (hooks.show_box)
            hooks.show_box(Kind::Critical, QStringLiteral("Error"), text);
    } catch (...) {
        log_line("Update Error: unknown failure");
        if (hooks.show_box)
            hooks.show_box(Kind::Critical, QStringLiteral("Error"),
                           QStringLiteral("unknown failure"));
    }
}

void start_order_update(std::shared_ptr<SessionState> session, OrderUpdateRequest request,
                        OrderUpdateHooks hooks) {
    std::thread([session = std::move(session), request = std::move(request),
                 hooks = std::move(hooks)] {
        process_order_update(*session, request, hooks);
    }).detach();
}

} // namespace kova
