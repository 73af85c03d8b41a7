/*
 * Sends one cancellation or modification of a pending order to Angel One or Sharekhan and turns
 * the broker's JSON answer into done or refused. In process_order_update a modification is checked
 * first, then the credentials are read from the user's store and added to a mask, the broker is
 * called, and the result goes to the log, the journal, a message box and the refresh hook. The
 * mask must be filled before the call, because the broker's answer and any error text pass through
 * it on their way out. start_order_update runs the same path on a detached thread.
 */
#include "order_update.h"

#include "angel_one_wrapper.h"
#include "link/protocol.h"
#include "log_text.h"
#include "order_quantity.h"
#include "sharekhan_wrapper.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/order_journal.h"
#include "stored_credentials.h"

#include <cmath>
#include <exception>
#include <thread>

namespace kova {

namespace {

using Kind = BoxKind;

QString text_of(const Json& record, const char* key) {
    return to_qstring(protocol::text_or(record, key, ""));
}

// A value of blanks only counts as missing, so "  " gives the fallback; any other value comes back
// untrimmed.
QString or_default(const QString& value, const char* fallback) {
    return value.trimmed().isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

// The quantity is checked before the price and the first failure is returned, so a request with
// both wrong names only the quantity. The price is trimmed before it is parsed: " 99.5 " passes,
// "0" and "abc" do not.
QString modify_refusal(const QString& new_qty, const QString& new_price, qint64 max_quantity) {
    const QuantityCheck quantity = check_order_quantity(new_qty, max_quantity);
    if (!quantity.ok)
        return quantity.reason;
    bool ok = false;
    const double price = new_price.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(price) || price <= 0)
        return QStringLiteral("The new price '%1' is not a positive number; a pending order is "
                              "changed as a limit order and needs one.")
            .arg(new_price);
    return QString();
}

// Done needs the JSON boolean true under "status". The text "true", the number 1, a missing member
// or an answer that is no object all count as refused, with the "message" text as the reason when
// there is one.
UpdateOutcome angel_update_outcome(const Json& answer) {
    if (answer.is_object() && answer.value("status", Json()) == true)
        return UpdateOutcome{true, QString()};
    QString words = answer.is_object() ? text_of(answer, "message") : QString();
    return UpdateOutcome{false, words.isEmpty() ? QStringLiteral("no reason given") : words};
}

UpdateOutcome sharekhan_update_outcome(const Json& answer) {
    if (!answer.is_object())
        return UpdateOutcome{false, QStringLiteral("no reason given")};
    // The code is taken from "status" when that member exists, even if it is empty; "responseCode"
    // is read only in its absence.
    const QString status =
        answer.contains("status") ? text_of(answer, "status") : text_of(answer, "responseCode");
    const Json data = answer.value("data", Json());
    QString words = data.is_object() ? text_of(data, "errormsg") : QString();
    if (words.isEmpty())
        words = text_of(answer, "message");
    // Status "200" alone is not enough. With status "200" and data {"errormsg": "Market closed"}
    // the words are already "Market closed", this test fails and the request is reported as
    // refused with them. A "message" beside a "200" does not stop it from being done.
    if (status == QLatin1String("200") &&
        (!data.is_object() || text_of(data, "errormsg").isEmpty()))
        return UpdateOutcome{true, QString()};
    return UpdateOutcome{false, words.isEmpty() ? QStringLiteral("no reason given") : words};
}

void process_order_update(const SessionState& session, const OrderUpdateRequest& request,
                          const OrderUpdateHooks& hooks) {
    // Declared outside the try block so that the catch handlers can use it as well. The `record`
    // lambda holds it by reference and so applies the secrets added further down.
    SecretMask mask;
    const bool cancel = request.action == QLatin1String("CANCEL");
    const auto show = [&hooks](Kind kind, const QString& text) {
        if (hooks.show_box)
            hooks.show_box(kind, QStringLiteral("Order Update"), text);
    };
    // Every change to a pending order is recorded with what became of it.
    const auto record = [&](bool done, const QString& detail) {
        const auto journal = session.journal();
        if (!journal)
            return;
        JournalEntry e;
        e.source = QStringLiteral("manual");
        e.code = request.symboltoken;
        e.name = request.tradingsymbol;
        e.exchange = request.exchange;
        e.side = request.side;
        // A cancellation leaves the quantity blank, since the request's new_qty is "0" by default
        // and would otherwise be journaled as if it had been asked for.
        e.quantity = cancel ? QString() : request.new_qty;
        e.product = request.producttype;
        e.broker = session.user_broker();
        e.event = QString::fromLatin1(
            cancel ? (done ? journal_events::cancelled : journal_events::cancel_failed)
                   : (done ? journal_events::modified : journal_events::modify_failed));
        e.detail = mask.apply(detail);
        e.order_id = request.order_id;
        journal->append(session.user_mobile(), std::move(e));
    };
    const QString what = cancel ? QStringLiteral("Cancel") : QStringLiteral("Modify");
    try {
        if (!cancel) {
            // Runs before the store is read and before any wrapper exists, so a bad quantity or
            // price ends here with a log line, a journal line and a warning, and no request is
            // made.
            const QString why = modify_refusal(request.new_qty, request.new_price,
                                               AppSettings::current().max_quantity);
            if (!why.isEmpty()) {
                log_line(QStringLiteral("ORDER UPDATE (MODIFY): not sent: ") + why);
                record(false, QStringLiteral("not sent: ") + why);
                show(Kind::Warning, QStringLiteral("Modify not sent: ") + why);
                return;
            }
        }
        const auto store = session.user_store();
        // A missing store or a record that is no object becomes an empty object. The reads below
        // then yield empty texts and the request ends at the "Not Logged In" box.
        Json record_json = store ? store->get("broker_config", Json::object()) : Json::object();
        if (!record_json.is_object())
            record_json = Json::object();
        // When the stored record does not fit the session's broker, key and token are left empty,
        // so one broker's credentials are not sent to the other.
        const bool fits =
            record_fits_broker(broker_values_from_record(record_json), session.user_broker());
        const QString api_key = fits ? text_of(record_json, "api_key_val") : QString();
        const QString access_token = fits ? text_of(record_json, "access_token") : QString();
        const QString login = text_of(record_json, "login");
        // The secrets are added even when the record does not fit the broker.
        for (const char* secret :
             {"api_key_val", "access_token", "password", "secret", "totp_secret"})
            mask.add(text_of(record_json, secret));
        if (api_key.isEmpty() || access_token.isEmpty()) {
            if (hooks.show_box)
                hooks.show_box(Kind::Warning, QStringLiteral("Error"),
                               QStringLiteral("Not Logged In"));
            return;
        }

        const QString broker = session.user_broker();
        Json answer;
        // Stays as it is when neither branch below matches, so an unknown broker takes the refusal
        // path and a cancellation shows "Cancel refused: no broker is selected".
        UpdateOutcome outcome{false, QStringLiteral("no broker is selected")};
        if (broker == QLatin1String("ANGELONE")) {
            // remove() edits the string in place, hence the copy. "Bearer abc" reaches the wrapper
            // as "abc".
            QString token = access_token;
            AngelOneWrapper angel(api_key, token.remove(QStringLiteral("Bearer ")).trimmed());
            if (cancel) {
                answer = angel.api.cancelOrder(request.order_id, "NORMAL");
            } else {
                const Json params{
                    {"variety", "NORMAL"},
                    {"orderid", to_std(request.order_id)},
                    {"ordertype", "LIMIT"},
                    {"producttype", to_std(or_default(request.producttype, "INTRADAY"))},
                    {"duration", "DAY"},
                    {"price", to_std(request.new_price.trimmed())},
                    {"quantity", to_std(check_order_quantity(request.new_qty,
                                                             AppSettings::current().max_quantity)
                                            .qty)},
                    {"tradingsymbol", to_std(request.tradingsymbol)},
                    {"symboltoken", to_std(request.symboltoken)},
                    {"exchange", to_std(or_default(request.exchange, "NSE"))}};
                answer = angel.api.modifyOrder(params);
            }
            outcome = angel_update_outcome(answer);
        } else if (broker == QLatin1String("SHAREKHAN")) {
            SharekhanWrapper sk(api_key, access_token);
            // The login stands in as customer id for records that hold no "customer_id"; a stored
            // one is passed on with its JSON type unchanged.
            const Json customer_id = record_json.contains("customer_id")
                                         ? record_json["customer_id"]
                                         : Json(to_std(login));
            if (cancel)
                answer = sk.sk.cancelOrder(request.order_id, QStringLiteral("NC"), customer_id);
            else
                answer = sk.modify_order(request.order_id, request.new_qty, request.new_price,
                                         customer_id, login);
            outcome = sharekhan_update_outcome(answer);
        }
        log_line(QStringLiteral("ORDER UPDATE (") + request.action + QStringLiteral("): ") +
                 mask.apply(log_text(answer)));
        const QString reason = mask.apply(outcome.reason);
        if (outcome.done) {
            const QString text = cancel ? QStringLiteral("Order %1 cancelled").arg(request.order_id)
                                        : QStringLiteral("Order %1 modified: %2 at %3")
                                              .arg(request.order_id, request.new_qty.trimmed(),
                                                   request.new_price.trimmed());
            record(true, cancel ? QString()
                                : request.new_qty.trimmed() + QStringLiteral(" at ") +
                                      request.new_price.trimmed());
            show(Kind::Information, text);
        } else {
            record(false, reason);
            show(Kind::Warning, what + QStringLiteral(" refused: ") + reason);
        }
        // Asked for after a refusal as well as after a success. The early returns above and the
        // catch handlers below do not reach it.
        if (hooks.refresh_later)
            hooks.refresh_later();
    } catch (const std::exception& e) {
        const QString text = mask.apply(to_qstring(e.what()));
        log_line(QStringLiteral("Update Error: ") + text);
        record(false, text);
        show(Kind::Warning, what + QStringLiteral(" failed: ") + text);
    } catch (...) {
        log_line("Update Error: unknown failure");
        record(false, QStringLiteral("unknown failure"));
        show(Kind::Warning, what + QStringLiteral(" failed: unknown failure"));
    }
}

void start_order_update(std::shared_ptr<SessionState> session, OrderUpdateRequest request,
                        OrderUpdateHooks hooks) {
    // The thread owns its copies of the request and hooks and a share of the session, so the
    // references passed to process_order_update stay valid after the caller has returned. An
    // exception leaving this lambda would end the program, which is why that method catches
    // everything thrown while it processes the request.
    std::thread([session = std::move(session), request = std::move(request),
                 hooks = std::move(hooks)] {
        process_order_update(*session, request, hooks);
    }).detach();
}

} // namespace kova
