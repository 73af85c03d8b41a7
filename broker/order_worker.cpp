/*
 * Takes order tasks off a queue one at a time, places them with the broker and finds out what
 * became of them. process_trade_queue drops automatic orders that waited too long and hands the
 * rest to execute_order, which checks the user, the journal line and the credentials before
 * angel_order or sharekhan_order sends the request. The answer is sorted into placed, refused or
 * unknown, and an unknown one is looked up in the order book. OrderContext carries task, mask and
 * journal along this path; the "sent" line must be written before the request leaves, and the
 * outcome line follows it.
 */
#include "order_worker.h"

#include "angel_one_wrapper.h"
#include "http_transport.h"
#include "link/protocol.h"
#include "log_text.h"
#include "order_book.h"
#include "sharekhan_wrapper.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "stored_credentials.h"

#include <exception>
#include <stdexcept>
#include <thread>

namespace kova {

namespace {

using Kind = BoxKind;

// The callback and texts are captured by value because the UI thread runs the lambda later, when
// the worker may have left the scope they came from. Without a callback the message is dropped.
void post_box(const ShowOrderBox& show_box, Kind kind, const QString& title, const QString& text) {
    if (!show_box)
        return;
    post_to_ui([show_box, kind, title, text] { show_box(kind, title, text); });
}

QString text_of(const Json& record, const char* key, const char* fallback) {
    return to_qstring(protocol::text_or(record, key, fallback));
}

// These statuses do not prove that the broker turned the order down: it may have been accepted
// before the timeout, the throttling or the server error was reported. Others, such as 400 or 403,
// are left to the body of the answer.
bool outcome_unknown_by_status(int http_status) {
    return http_status == 408 || http_status == 429 || http_status >= 500;
}

// With status 503 and {"message": "busy"} this gives "HTTP 503: busy"; without a message just
// "HTTP 503".
QString status_reason(int http_status, const Json& answer) {
    QString reason = QStringLiteral("HTTP %1").arg(http_status);
    if (answer.is_object() && answer.contains("message"))
        reason += QStringLiteral(": ") + text_of(answer, "message", "");
    return reason;
}

// A zero or negative duration returns at once, which lets look_up pass a deadline already gone by.
// An exception from the sleep hook only cuts the wait short; process_trade_queue calls this
// outside any try block, where it would otherwise end the worker thread.
void wait_for(const OrderWorkerTimings& timings, std::chrono::milliseconds how_long) {
    if (how_long.count() <= 0)
        return;
    try {
        if (timings.sleep)
            timings.sleep(how_long);
        else
            std::this_thread::sleep_for(how_long);
    } catch (...) {
    }
}

// Closes the messages for outcomes that could not be settled, where placing the order again might
// buy or sell twice.
const QString check_book = QStringLiteral("Outcome unknown: check the order book before placing "
                                          "it again.");

// What happens to one order on its way, told to the user once and recorded in the journal.
struct OrderContext {
    // The first five members are references to objects of the caller, so a context must not
    // outlive the call that built it.
    const OrderTask& task;
    const ShowOrderBox& show_box;
    const ShowOrderNotice& notice;
    const OrderWorkerTimings& timings;
    // A reference and not a copy: execute_order builds the context while the mask is still empty
    // and adds the secrets later, and they take effect here.
    const SecretMask& mask;
    std::shared_ptr<OrderJournal> journal;
    // Empty until execute_order has settled the product; order_name shows an empty one as
    // DELIVERY.
    QString product;
    QString broker;

    // False when the journal would not take the line: an order must not go out unrecorded.
    bool record(const char* event, const QString& detail = QString(),
                const QString& order_id = QString()) const {
        // A session without a journal has nothing to write to, and that counts as success.
        if (!journal)
            return true;
        try {
            JournalEntry entry =
                journal_entry(task, QString::fromLatin1(event), mask.apply(detail));
            // Replaces the DELIVERY that journal_entry sets by default with the product of this
            // context.
            entry.product = product;
            entry.broker = broker;
            entry.order_id = mask.apply(order_id);
            return journal->append(task.mobile, std::move(entry));
        } catch (const std::exception& e) {
            // Turning the exception into false matters after the request has gone out: thrown on,
            // it would reach the handler in execute_order, and an order already placed would be
            // reported as unknown.
            log_line(std::string("JOURNAL ERROR: ") + e.what());
        }
        return false;
    }

    QString what() const { return order_name(task, product); }

    // An automatic order's outcome goes to the notices, one made by hand to a box.
    void report(Kind kind, const QString& title, const QString& text) const {
        // An automatic order without a notice callback falls back to the box.
        if (!task.src.isEmpty() && notice) {
            // The init-capture copies the callback; the member is only a reference to something
            // that may be gone when the UI thread runs this.
            post_to_ui([notice = notice, kind, title, text] { notice(kind, title, text); });
            return;
        }
        post_box(show_box, kind, title, text);
    }

    // An order that never reached the broker.
    void not_placed(const QString& why, const char* event = journal_events::refused) const {
        // The result is ignored on purpose of order: nothing was sent, so the user is told even if
        // the line cannot be written. record masks the text itself, the message below needs its
        // own masking.
        record(event, why);
        report(Kind::Warning, QStringLiteral("Order Not Placed"),
               what() + QStringLiteral(" not placed: ") + mask.apply(why));
    }

    // Written before the request leaves; without it the order does not go.
    bool record_sent() const {
        // Callers must stop when this returns false. A crash after this line leaves "sent" as the
        // order's last event, which open_orders of a later run picks up, so a request that may
        // have gone out is not forgotten.
        if (record(journal_events::sent))
            return true;
        log_line(QStringLiteral("ORDER REFUSED: ") + task.name +
                 QStringLiteral(": the order journal could not be written; nothing was sent."));
        not_placed(QStringLiteral("The order journal could not be written, so the order was "
                                  "not sent."));
        return false;
    }

    // Order ids the journal gives to orders other than this one.
    std::set<QString> other_order_ids() const {
        std::set<QString> ids;
        if (!journal)
            return ids;
        for (const JournalEntry& e : journal->read(task.mobile))
            if (!e.order_id.isEmpty() && (task.tag.isEmpty() || e.tag != task.tag))
                ids.insert(e.order_id);
        return ids;
    }

    // A request that may have reached the broker without a telling answer: the order book,
    // read once the request's deadline has passed, tells.
    void look_up(const QString& broker_name, const QString& failure, const QDateTime& sent_at,
                 const BrokerValues& cred, const Json& customer_id) const {
        const QString why = mask.apply(failure);
        log_line(QStringLiteral("ORDER UNKNOWN: ") + why +
                 QStringLiteral(" | Looking it up in the order book"));
        // Written before the wait, so that if the program ends during it the order still counts as
        // open for a later run. Each branch below then adds found, not_found or unresolved, which
        // closes it.
        record(journal_events::unknown, why);
        // The deadline counts from the moment of sending, not from the failure. If the timeout
        // were 30 s and the failure came after 12 s, the wait would be about 18 s; a request that
        // used up its whole time is not waited for again.
        const QDateTime deadline = sent_at.addMSecs(HttpTransport::default_timeout().count());
        wait_for(timings,
                 std::chrono::milliseconds(QDateTime::currentDateTimeUtc().msecsTo(deadline)));
        const BookRead book = read_order_book(broker, cred, customer_id);

        const QString head = what() + QStringLiteral(": no clear answer from ") + broker_name +
                             QStringLiteral(" (") + why + QStringLiteral("). ");
        OrderLookup found;
        QString book_failure = book.failure;
        if (book_failure.isEmpty()) {
            try {
                found = find_order_in_book(
                    book.rows, BookQuery{task.code, task.trans_type, task.qty, task.tag, sent_at,
                                         book.answer.broker_time, book.answer.local_time, true,
                                         other_order_ids()});
            } catch (const std::exception& e) {
                // A failure while searching the rows is treated like a book that could not be
                // read. Left to escape, it would be reported by execute_order as a general error
                // and the order would stay open as unknown.
                book_failure = mask.apply(QString::fromStdString(e.what()));
            }
        }
        // An unreadable book proves nothing either way, so the order is recorded as unresolved and
        // not as failed.
        if (!book_failure.isEmpty()) {
            log_line(QStringLiteral("ORDER STATUS UNKNOWN: order book unreadable: ") +
                     book_failure);
            record(journal_events::unresolved,
                   QStringLiteral("the order book could not be read: ") + book_failure);
            report(Kind::Warning, QStringLiteral("Order Status Unknown"),
                   head + QStringLiteral("The order book could not be read either (") +
                       book_failure + QStringLiteral("). ") + check_book);
            return;
        }
        switch (found.result) {
        case OrderLookup::Result::Found: {
            const QString id = mask.apply(found.order_id);
            log_line(QStringLiteral("ORDER FOUND: ") + id + QStringLiteral(" | Status: ") +
                     found.status);
            record(journal_events::found, QStringLiteral("status: ") + found.status, id);
            report(Kind::Information, QStringLiteral("Order Found"),
                   head + QStringLiteral("The broker's order book shows it placed, order ") + id +
                       QStringLiteral(" (status: ") + found.status + QStringLiteral(")."));
            return;
        }
        case OrderLookup::Result::NotFound:
            log_line(std::string("ORDER NOT FOUND: no such order in the order book"));
            record(journal_events::not_found, QStringLiteral("not in the order book: not placed"));
            report(Kind::Warning, QStringLiteral("Order Not Found"),
                   head + QStringLiteral("The broker's order book shows no such order: it was "
                                         "not placed."));
            return;
        case OrderLookup::Result::Unknown:
            log_line(QStringLiteral("ORDER STATUS UNKNOWN: ") + found.why);
            record(journal_events::unresolved, found.why);
            report(Kind::Warning, QStringLiteral("Order Status Unknown"),
                   head + QStringLiteral("The order book cannot tell: ") + found.why +
                       QStringLiteral(". ") + check_book);
            return;
        }
    }
};

void angel_order(const BrokerValues& cred, const Json& customer_id, const OrderContext& ctx,
                 const QString& product) {
    const OrderTask& t = ctx.task;
    // The token is copied because remove() changes the string in place. The wrapper gets it
    // without the prefix: "Bearer abc" becomes "abc".
    QString token = cred.access_token;
    AngelOneWrapper angel(cred.api_key, token.remove(QStringLiteral("Bearer ")).trimmed());
    // The hook runs before the "sent" line, so an order that ends here has not been journaled as
    // sent.
    if (ctx.timings.before_send)
        ctx.timings.before_send(t);
    if (!ctx.record_sent())
        return;
    // Taken directly before the request; look_up counts its deadline from it and gives it to the
    // order book search.
    const QDateTime sent_at = QDateTime::currentDateTimeUtc();
    const Json answer =
        angel.place_order(t.name, t.code, t.trans_type, t.qty, t.exch, product, t.tag);
    log_line(QStringLiteral("ANGEL RESP: ") + ctx.mask.apply(log_text(answer)));

    // The wrapper's own flag comes first: when it says the outcome is unknown, the answer is used
    // only for its message and is not read as a refusal. Otherwise the body and the HTTP status
    // decide.
    const OrderOutcome outcome =
        angel.order_outcome_unknown
            ? OrderOutcome{OrderOutcome::Kind::Unknown, QString(),
                           text_of(answer, "message", "no answer")}
            : angel_order_outcome(answer, angel.api.last_answer.http_status);
    // Must be handled before the placed test, since whatever gets past both is recorded as failed
    // and told to the user as refused.
    if (outcome.kind == OrderOutcome::Kind::Unknown) {
        ctx.look_up(QStringLiteral("Angel One"), outcome.reason, sent_at, cred, customer_id);
        return;
    }
    const QString order_id = ctx.mask.apply(outcome.order_id);
    if (outcome.placed()) {
        log_line(QStringLiteral("SUCCESS: Order ") + order_id);
        ctx.record(journal_events::placed, QString(), order_id);
        ctx.report(Kind::Information, QStringLiteral("Success"),
                   ctx.what() + QStringLiteral(": placed, order ") + order_id);
        return;
    }
    const QString reason = ctx.mask.apply(outcome.reason);
    log_line(QStringLiteral("FAILED: ") + reason);
    ctx.record(journal_events::failed, reason);
    ctx.report(Kind::Warning, QStringLiteral("Failed"),
               ctx.what() + QStringLiteral(" refused: ") + reason);
}

void sharekhan_order(const BrokerValues& cred, const Json& customer_id, const OrderContext& ctx) {
    const OrderTask& t = ctx.task;
    // This check and the next come before record_sent, so such an order is journaled as refused
    // and never as sent.
    if (!SharekhanWrapper::whole_number(t.code)) {
        log_line(QStringLiteral("ORDER ERROR: Sharekhan scrip code '") + t.code +
                 QStringLiteral("' is not a number"));
        ctx.not_placed(QStringLiteral("The Sharekhan scrip code '") + t.code +
                       QStringLiteral("' is not a number. Nothing was sent."));
        return;
    }
    if (!SharekhanWrapper::order_exchange_supported(t.exch)) {
        log_line(QStringLiteral("ORDER ERROR: Sharekhan orders on exchange '") + t.exch +
                 QStringLiteral("' are not supported"));
        ctx.not_placed(QStringLiteral("Sharekhan orders on exchange '") + t.exch +
                       QStringLiteral("' cannot be placed from here (only NSE and BSE cash). "
                                      "Nothing was sent."));
        return;
    }
    SharekhanWrapper sharekhan(cred.api_key, cred.access_token);
    if (ctx.timings.before_send)
        ctx.timings.before_send(t);
    if (!ctx.record_sent())
        return;
    const QDateTime sent_at = QDateTime::currentDateTimeUtc();
    const std::optional<Json> answer = sharekhan.place_order(t.code, t.trans_type, t.qty, t.name,
                                                             t.exch, customer_id, cred.login_id);
    log_line(QStringLiteral("SK RAW RESP: ") +
             (answer ? ctx.mask.apply(log_text(*answer)) : QStringLiteral("None")));

    if (!answer) {
        // No answer has two meanings, told apart by the wrapper's flag: the request may have
        // arrived, which calls for the order book, or it did not, which is a plain failure with no
        // lookup.
        if (sharekhan.order_outcome_unknown) {
            ctx.look_up(QStringLiteral("Sharekhan"), QStringLiteral("no answer"), sent_at, cred,
                        customer_id);
            return;
        }
        ctx.record(journal_events::failed, QStringLiteral("No Response from Sharekhan"));
        ctx.report(Kind::Warning, QStringLiteral("Network Error"),
                   ctx.what() + QStringLiteral(" not placed: No Response from Sharekhan"));
        return;
    }
    const OrderOutcome outcome =
        sharekhan_order_outcome(*answer, sharekhan.sk.last_answer.http_status);
    if (outcome.kind == OrderOutcome::Kind::Unknown) {
        ctx.look_up(QStringLiteral("Sharekhan"), outcome.reason, sent_at, cred, customer_id);
        return;
    }
    const QString order_id = ctx.mask.apply(outcome.order_id);
    if (outcome.placed()) {
        log_line(QStringLiteral("SUCCESS: Order Placed ") + order_id);
        ctx.record(journal_events::placed, QString(), order_id);
        ctx.report(Kind::Information, QStringLiteral("Order Success"),
                   ctx.what() + QStringLiteral(": placed, order ") + order_id);
        return;
    }
    const QString reason = ctx.mask.apply(outcome.reason);
    log_line(QStringLiteral("FAILED: ") + reason);
    ctx.record(journal_events::failed, reason);
    ctx.report(Kind::Warning, QStringLiteral("Order Rejected"),
               ctx.what() + QStringLiteral(" refused: ") + reason);
}

} // namespace

// Sorts an Angel One answer by HTTP status first and body second: 503 with {"status": false,
// "message": "busy"} is not a refusal but carries the reason "HTTP 503: busy". Paths that
// recognise neither a placed nor a refused order leave the kind as OrderOutcome sets it and give
// only a reason.
OrderOutcome angel_order_outcome(const Json& answer, int http_status) {
    using K = OrderOutcome::Kind;
    OrderOutcome out;
    if (outcome_unknown_by_status(http_status)) {
        out.reason = status_reason(http_status, answer);
        return out;
    }
    if (answer.is_string()) {
        out.order_id = to_qstring(answer.get<std::string>());
        // A bare string is taken as the order id if it has more than two characters: "123" is
        // placed, "ok" is not. toUcs4 counts whole code points, not UTF-16 units.
        if (out.order_id.toUcs4().size() > 2)
            out.kind = K::Placed;
        else
            out.reason = QStringLiteral("an answer that is no order answer");
        return out;
    }
    if (!answer.is_object()) {
        out.reason = QStringLiteral("an answer that is no order answer");
        return out;
    }
    const Json status = answer.value("status", Json());
    // Only the JSON boolean true matches. The order counts as placed even if the id is missing,
    // which is then given as "Unknown".
    if (status == true) {
        out.kind = K::Placed;
        const Json data = answer.value("data", Json());
        out.order_id = data.is_object() ? text_of(data, "orderid", "Unknown") : "Unknown";
        return out;
    }
    // A second form of refusal, which carries "success": false and an error code in either
    // spelling instead of a "status".
    const bool token_refusal = answer.value("success", Json()) == false &&
                               (answer.contains("errorCode") || answer.contains("errorcode"));
    // "status": false without a message and without that second form is not taken as a refusal; it
    // falls through with a reason only.
    if ((status == false && answer.contains("message")) || token_refusal) {
        out.kind = K::Refused;
        out.reason = text_of(answer, "message", "Unknown Error");
        if (out.reason.isEmpty())
            out.reason = QStringLiteral("Unknown Error");
        return out;
    }
    out.reason = answer.contains("message") ? text_of(answer, "message", "")
                                            : QStringLiteral("an answer that is no order answer");
    return out;
}

OrderOutcome sharekhan_order_outcome(const Json& answer, int http_status) {
    using K = OrderOutcome::Kind;
    OrderOutcome out;
    if (outcome_unknown_by_status(http_status)) {
        out.reason = status_reason(http_status, answer);
        return out;
    }
    if (!answer.is_object() || answer.empty()) {
        out.reason = QStringLiteral("an answer without an order");
        return out;
    }
    const bool has_status = answer.contains("status") || answer.contains("responseCode");
    const QString status = answer.contains("status") ? text_of(answer, "status", "")
                                                     : text_of(answer, "responseCode", "");
    const Json data_member = answer.value("data", Json());
    const Json data = data_member.is_object() ? data_member : Json::object();
    // A missing id reads as "0", the same value that the placed test below rejects.
    out.order_id = text_of(data, "orderId", "0");
    out.reason = text_of(data, "errormsg", "");
    if (out.reason.isEmpty())
        out.reason = text_of(answer, "message", "");
    // Placed needs both status "200" and an id. Status "200" without an id but with the message
    // "Invalid price" is refused with those words; without any words it is neither, and gets the
    // reason "an answer without an order". Words without a status do not make a refusal either.
    if (status == QLatin1String("200") && out.order_id != QLatin1String("0"))
        out.kind = K::Placed;
    else if (has_status && !out.reason.isEmpty())
        out.kind = K::Refused;
    else if (out.reason.isEmpty())
        out.reason = QStringLiteral("an answer without an order");
    return out;
}

// Gives for example "BUY 10 ABC (DELIVERY) at market", the name by which notices, boxes and the
// expiry log line call the order.
QString order_name(const OrderTask& task, const QString& product) {
    return task.trans_type + QLatin1Char(' ') + task.qty + QLatin1Char(' ') + task.name +
           QStringLiteral(" (") + (product.isEmpty() ? QStringLiteral("DELIVERY") : product) +
           QStringLiteral(") at market");
}

// Leaves broker and order id empty; OrderContext::record fills them and sets its own product.
JournalEntry journal_entry(const OrderTask& task, const QString& event, const QString& detail) {
    JournalEntry entry;
    entry.source = task.source();
    entry.code = task.code;
    entry.name = task.name;
    entry.exchange = task.exch;
    entry.side = task.trans_type;
    entry.quantity = task.qty;
    entry.product = QStringLiteral("DELIVERY");
    entry.event = event;
    entry.detail = detail;
    entry.tag = task.tag;
    // Signal and time go on the "queued" line alone; later lines of the order share its tag.
    if (event == QLatin1String(journal_events::queued)) {
        entry.signal = task.signal;
        entry.signal_time = task.signal_time;
    }
    return entry;
}

void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const OrderTask& task, const ShowOrderNotice& notice_on_ui,
                   const QString& product_type, const OrderWorkerTimings& timings) {
    SecretMask mask;
    // Filled by position, so these values must keep the order of the members of OrderContext.
    OrderContext ctx{task, show_box_on_ui,    notice_on_ui, timings,
                     mask, session.journal(), QString(),    session.user_broker()};
    try {
        // Read together, so the record read below is the one of the user the task is for.
        const auto [mobile, store] = session.user_mobile_and_store();
        // The user may have changed while the task was queued. The refusal is logged and written
        // to the journal of the task's own user, without a box or notice.
        if (task.mobile != mobile) {
            log_line(QStringLiteral("ORDER REFUSED: ") + task.name +
                     QStringLiteral(" was queued for another user (") + task.mobile +
                     QStringLiteral(") than the one logged in (") + mobile +
                     QStringLiteral("); nothing was sent."));
            ctx.record(journal_events::refused,
                       QStringLiteral("queued for another user than the one logged in"));
            return;
        }
        // Ticket 0 means there is no "queued" line to wait for. With any other ticket a missing
        // journal or a failed write stops the order.
        if (task.journal_ticket != 0 && (!ctx.journal || !ctx.journal->wait(task.journal_ticket))) {
            log_line(QStringLiteral("ORDER REFUSED: ") + task.name +
                     QStringLiteral(": its order journal line could not be written; nothing was "
                                    "sent."));
            ctx.not_placed(QStringLiteral("The order journal could not be written, so the order "
                                          "was not sent."));
            return;
        }
        const auto [cred, customer_id, other_broker] = stored_broker(store.get(), ctx.broker);
        if (!other_broker.isEmpty()) {
            log_line(QStringLiteral("ORDER ERROR: the stored broker login is for ") + other_broker +
                     QStringLiteral(", not ") + ctx.broker);
            ctx.not_placed(QStringLiteral("The stored broker login was made for ") + other_broker +
                           QStringLiteral(", and this account trades through ") + ctx.broker +
                           QStringLiteral(". Log in to the broker first (\"Broker Login\")."));
            return;
        }
        // Has to come before the broker calls, whose answers and errors are masked with these
        // values. ctx refers to this same mask.
        for (const QString& secret :
             {cred.api_key, cred.access_token, cred.password, cred.secret_key, cred.totp_secret})
            mask.add(secret);

        // Both an empty product and "INTRADAY" become "DELIVERY"; any other text is passed on
        // unchanged.
        const QString product =
            (product_type.isEmpty() || product_type == QLatin1String("INTRADAY"))
                ? QStringLiteral("DELIVERY")
                : product_type;
        ctx.product = product;
        log_line("");
        log_line(QStringLiteral(">>> EXECUTION START: ") + task.name + QStringLiteral(" | Type: ") +
                 task.trans_type + QStringLiteral(" | Prod: ") + product + QStringLiteral(" <<<"));

        if (cred.api_key.isEmpty() || cred.access_token.isEmpty()) {
            log_line("ORDER ERROR: Missing Credentials");
            ctx.not_placed(QStringLiteral("No broker API key or access token is stored. Log in "
                                          "to the broker first."));
            return;
        }
        const QString& broker = ctx.broker;
        if (broker == QLatin1String("ANGELONE")) {
            angel_order(cred, customer_id, ctx, product);
        } else if (broker == QLatin1String("SHAREKHAN")) {
            sharekhan_order(cred, customer_id, ctx);
        } else {
            log_line(QStringLiteral("ORDER ERROR: No broker selected (") + broker +
                     QLatin1Char(')'));
            ctx.not_placed(QStringLiteral("No broker is selected for this account."));
        }
    } catch (const std::exception& e) {
        log_line("EXECUTION EXCEPTION: " + mask.apply(std::string(e.what())));
        // The exception may have come before or after the request left, so the order is recorded
        // as unknown, not as refused. That keeps it open, and a later run can look up a tagged
        // one.
        ctx.record(journal_events::unknown,
                   QStringLiteral("ended in an error: ") + QString::fromStdString(e.what()));
        ctx.report(Kind::Warning, QStringLiteral("Order Status Unknown"),
                   ctx.what() + QStringLiteral(" ended in an error: ") +
                       mask.apply(QString::fromStdString(e.what())) + QStringLiteral(". ") +
                       check_book);
    } catch (...) {
        log_line("EXECUTION EXCEPTION: unknown failure");
        ctx.record(journal_events::unknown, QStringLiteral("ended in an error"));
        ctx.report(Kind::Warning, QStringLiteral("Order Status Unknown"),
                   ctx.what() + QStringLiteral(" ended in an error. ") + check_book);
    }
}

void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch, const QString& product_type) {
    // The empty source makes this a manual order whose outcome goes to a box. It has no tag and
    // ticket 0, so there is no journal line to wait for, and it belongs to whoever is logged in at
    // this moment.
    execute_order(session, show_box_on_ui,
                  OrderTask{code, name, trans_type, qty, exch, QString(), session.user_mobile()},
                  {}, product_type);
}

namespace {

// An automatic order that waited too long is no longer the signal's order.
bool expire_if_stale(const TradeQueue& queue, const SessionState& session,
                     const ShowOrderBox& show_box_on_ui, const ShowOrderNotice& notice_on_ui,
                     const OrderWorkerTimings& timings, const OrderTask& task) {
    // Read anew for each task, so a changed limit also applies to orders already waiting. Zero or
    // less turns expiry off, and orders made by hand do not expire.
    const int max_age = AppSettings::current().max_order_age_seconds;
    if (task.src.isEmpty() || max_age <= 0)
        return false;
    // The cast drops fractions of a second. With a limit of 30, a wait of 30.9 s counts as 30 and
    // the order still goes; from 31 s it expires. Both times come from the queue's clock.
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(queue.now() - task.handed_over);
    if (waited.count() <= max_age)
        return false;
    SecretMask mask;
    const OrderContext ctx{task, show_box_on_ui,    notice_on_ui, timings,
                           mask, session.journal(), QString(),    session.user_broker()};
    log_line(QStringLiteral("ORDER EXPIRED: ") + ctx.what() +
             QStringLiteral(" waited %1 s to be sent, longer than %2 s; not sent.")
                 .arg(waited.count())
                 .arg(max_age));
    ctx.not_placed(QStringLiteral("It waited %1 s to be sent, longer than the %2 s an automatic "
                                  "order may wait (trading/max_order_age_seconds), so it was not "
                                  "sent.")
                       .arg(waited.count())
                       .arg(max_age),
                   journal_events::expired);
    return true;
}

} // namespace

void process_trade_queue(TradeQueue& queue, const SessionState& session,
                         const ShowOrderBox& show_box_on_ui, const OrderWorkerTimings& timings,
                         const ShowOrderNotice& notice_on_ui) {
    for (;;) {
        const OrderTask task = queue.take();
        bool expired = false;
        // If the age check itself throws, the order is treated as not expired and goes on to
        // execute_order; the loop must survive, as it has no other handler here.
        try {
            expired = expire_if_stale(queue, session, show_box_on_ui, notice_on_ui, timings, task);
        } catch (...) {
        }
        // An expired order made no request, so the next one follows without the pause.
        if (expired)
            continue;
        execute_order(session, show_box_on_ui, task, notice_on_ui, QStringLiteral("DELIVERY"),
                      timings);
        wait_for(timings, timings.pause);
    }
}

void start_order_worker(std::shared_ptr<TradeQueue> queue, std::shared_ptr<SessionState> session,
                        ShowOrderBox show_box_on_ui, OrderWorkerTimings timings,
                        ShowOrderNotice notice_on_ui) {
    // The lambda keeps its own shares of queue and session and owns the callbacks, so the
    // references given to the endless loop stay valid after this function returns. The thread is
    // detached and cannot be joined.
    std::thread([queue = std::move(queue), session = std::move(session),
                 show_box = std::move(show_box_on_ui), timings = std::move(timings),
                 notice = std::move(notice_on_ui)] {
        process_trade_queue(*queue, *session, show_box, timings, notice);
    }).detach();
}

} // namespace kova
