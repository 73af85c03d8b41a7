#include "order_worker.h"

#include "angel_one_wrapper.h"
#include "link/protocol.h"
#include "log_text.h"
#include "sharekhan_wrapper.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "stored_credentials.h"

#include <QLocale>

#include <exception>
#include <stdexcept>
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

// Indian Standard Time has no daylight saving: a fixed offset needs no time-zone database.
constexpr int ist_offset_seconds = 5 * 3600 + 30 * 60;

QDateTime book_time(const QString& text) {
    const QString t = text.trimmed();
    for (const char* format : {"dd-MMM-yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss.z",
                               "yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy HH:mm:ss"}) {
        QDateTime when = QLocale::c().toDateTime(t, QLatin1String(format));
        if (when.isValid()) {
            when.setOffsetFromUtc(ist_offset_seconds);
            return when;
        }
    }
    return QDateTime();
}

// What happens to one order on its way, told to the user once and recorded in the journal.
struct OrderContext {
    const OrderTask& task;
    const ShowOrderBox& show_box;
    const ShowOrderNotice& notice;
    const SecretMask& mask;
    std::shared_ptr<OrderJournal> journal;
    QString product;
    QString broker;

    void record(const char* event, const QString& detail = QString(),
                const QString& order_id = QString()) const {
        if (!journal)
            return;
        try {
            JournalEntry entry =
                journal_entry(task, QString::fromLatin1(event), mask.apply(detail));
            entry.product = product;
            entry.broker = broker;
            entry.order_id = mask.apply(order_id);
            journal->append(task.mobile, std::move(entry));
        } catch (const std::exception& e) {
            log_line(std::string("JOURNAL ERROR: ") + e.what());
        }
    }

    QString what() const {
        return task.trans_type + QLatin1Char(' ') + task.qty + QLatin1Char(' ') + task.name +
               QStringLiteral(" (") + task.exch + QLatin1Char(')');
    }

    // An order that never reached the broker.
    void not_placed(const QString& why) const {
        record(journal_events::refused, why);
        const QString text =
            QStringLiteral("Order not placed: ") + what() + QStringLiteral("\n") + mask.apply(why);
        if (!task.src.isEmpty() && notice) {
            post_to_ui([notice = notice, text] { notice(text); });
            return;
        }
        post_box(show_box, Kind::Warning, QStringLiteral("Order Not Placed"), text);
    }

    // A request that may have reached the broker without its answer: the order book tells.
    template <typename ReadBook>
    void look_up(const QString& broker_name, const QString& failure, const QDateTime& sent_at,
                 ReadBook read_book) const {
        const QString why = mask.apply(failure);
        log_line(QStringLiteral("ORDER UNKNOWN: ") + why +
                 QStringLiteral(" | Looking it up in the order book"));
        record(journal_events::unknown, why);
        OrderLookup found;
        QString book_failure;
        try {
            found = find_order_in_book(read_book(), task.code, task.trans_type,
                                       sent_at.addSecs(-order_lookup_clock_skew.count()));
        } catch (const std::exception& e) {
            book_failure = mask.apply(QString::fromStdString(e.what()));
        } catch (...) {
            book_failure = QStringLiteral("unknown failure");
        }
        const QString head = QStringLiteral("No answer came from ") + broker_name +
                             QStringLiteral(" for ") + what() + QStringLiteral(" (") + why +
                             QStringLiteral(").\n");
        const QString check = QStringLiteral("The order may have been placed: check the "
                                             "Position page before trading again.");
        if (!book_failure.isEmpty()) {
            log_line(QStringLiteral("ORDER STATUS UNKNOWN: order book unreadable: ") +
                     book_failure);
            record(journal_events::unresolved,
                   QStringLiteral("the order book could not be read: ") + book_failure);
            post_box(show_box, Kind::Warning, QStringLiteral("Order Status Unknown"),
                     head + QStringLiteral("The order book could not be read either (") +
                         book_failure + QStringLiteral(").\n") + check);
            return;
        }
        switch (found.result) {
        case OrderLookup::Result::Found: {
            const QString id = mask.apply(found.order_id);
            log_line(QStringLiteral("ORDER FOUND: ") + id + QStringLiteral(" | Status: ") +
                     found.status);
            record(journal_events::found, QStringLiteral("status: ") + found.status, id);
            post_box(show_box, Kind::Information, QStringLiteral("Order Found"),
                     head + QStringLiteral("The broker's order book shows it as placed.\nID: ") +
                         id + QStringLiteral("\nStatus: ") + found.status);
            return;
        }
        case OrderLookup::Result::NotFound:
            log_line(std::string("ORDER NOT FOUND: no such order in the order book"));
            record(journal_events::not_found, QStringLiteral("not in the order book: not placed"));
            post_box(show_box, Kind::Warning, QStringLiteral("Order Not Found"),
                     head + QStringLiteral("The broker's order book shows no ") + task.trans_type +
                         QStringLiteral(" order for ") + task.name +
                         QStringLiteral(" since then: it was not placed."));
            return;
        case OrderLookup::Result::Undated:
            log_line(std::string("ORDER STATUS UNKNOWN: order book rows carry no time"));
            record(journal_events::unresolved,
                   QStringLiteral("the order book lists such orders without a time"));
            post_box(show_box, Kind::Warning, QStringLiteral("Order Status Unknown"),
                     head + QStringLiteral("The order book lists ") + task.trans_type +
                         QStringLiteral(" orders for ") + task.name +
                         QStringLiteral(" without a time.\n") + check);
            return;
        }
    }
};

void angel_order(const BrokerValues& cred, const OrderContext& ctx, const QString& product) {
    const OrderTask& t = ctx.task;
    QString token = cred.access_token;
    AngelOneWrapper angel(cred.api_key, token.remove(QStringLiteral("Bearer ")).trimmed());
    const QDateTime sent_at = QDateTime::currentDateTimeUtc();
    ctx.record(journal_events::sent);
    const Json answer = angel.place_order(t.name, t.code, t.trans_type, t.qty, t.exch, product);
    log_line(QStringLiteral("ANGEL RESP: ") + ctx.mask.apply(log_text(answer)));

    if (angel.order_outcome_unknown) {
        ctx.look_up(QStringLiteral("Angel One"), text_of(answer, "message", "no answer"), sent_at,
                    [&angel] { return angel_book_rows(angel.api.orderBook()); });
        return;
    }

    const OrderOutcome outcome = angel_order_outcome(answer);
    const QString order_id = ctx.mask.apply(outcome.order_id);

    if (outcome.placed) {
        log_line(QStringLiteral("SUCCESS: Order ") + order_id);
        ctx.record(journal_events::placed, QString(), order_id);
        post_box(ctx.show_box, Kind::Information, QStringLiteral("Success"),
                 QStringLiteral("Order Placed (") + product + QStringLiteral(")\nID: ") + order_id);
        return;
    }
    const QString reason = ctx.mask.apply(outcome.reason);
    log_line(QStringLiteral("FAILED: ") + reason);
    ctx.record(journal_events::failed, reason);
    post_box(ctx.show_box, Kind::Warning, QStringLiteral("Failed"),
             QStringLiteral("Order Failed: ") + reason);
}

void sharekhan_order(const BrokerValues& cred, const Json& customer_id, const OrderContext& ctx) {
    const OrderTask& t = ctx.task;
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
    const QDateTime sent_at = QDateTime::currentDateTimeUtc();
    ctx.record(journal_events::sent);
    const std::optional<Json> answer = sharekhan.place_order(t.code, t.trans_type, t.qty, t.name,
                                                             t.exch, customer_id, cred.login_id);
    log_line(QStringLiteral("SK RAW RESP: ") +
             (answer ? ctx.mask.apply(log_text(*answer)) : QStringLiteral("None")));

    auto read_book = [&sharekhan, &customer_id] {
        return sharekhan_book_rows(sharekhan.sk.reports(customer_id));
    };
    if (!answer) {
        if (sharekhan.order_outcome_unknown) {
            ctx.look_up(QStringLiteral("Sharekhan"), QStringLiteral("no answer"), sent_at,
                        read_book);
            return;
        }
        ctx.record(journal_events::failed, QStringLiteral("No Response from Sharekhan"));
        post_box(ctx.show_box, Kind::Warning, QStringLiteral("Network Error"),
                 QStringLiteral("No Response from Sharekhan"));
        return;
    }
    // An answer that is no order answer at all says nothing of the order.
    if (!answer->is_object() || answer->empty()) {
        ctx.look_up(QStringLiteral("Sharekhan"), QStringLiteral("an answer without an order"),
                    sent_at, read_book);
        return;
    }

    const OrderOutcome outcome = sharekhan_order_outcome(*answer);
    const QString order_id = ctx.mask.apply(outcome.order_id);
    const QString reason = ctx.mask.apply(outcome.reason);

    if (outcome.placed) {
        log_line(QStringLiteral("SUCCESS: Order Placed ") + order_id);
        ctx.record(journal_events::placed, QString(), order_id);
        post_box(ctx.show_box, Kind::Information, QStringLiteral("Order Success"),
                 QStringLiteral("Placed: ") + t.name + QStringLiteral("\nID: ") + order_id);
        return;
    }
    log_line(QStringLiteral("FAILED: ") + reason);
    ctx.record(journal_events::failed, reason);
    post_box(ctx.show_box, Kind::Warning, QStringLiteral("Order Rejected"),
             QStringLiteral("Reason: ") + reason);
}

} // namespace

OrderOutcome angel_order_outcome(const Json& answer) {
    OrderOutcome out;
    if (answer.is_string()) {
        out.order_id = to_qstring(answer.get<std::string>());
        out.placed = out.order_id.toUcs4().size() > 2;
    } else if (answer.is_object() && answer.value("status", Json()) == true) {
        out.placed = true;
        const Json data = answer.value("data", Json());
        out.order_id = data.is_object() ? text_of(data, "orderid", "Unknown") : "Unknown";
    }
    if (!out.placed)
        out.reason =
            answer.is_object() ? text_of(answer, "message", "Unknown Error") : "Unknown Error";
    return out;
}

OrderOutcome sharekhan_order_outcome(const Json& answer) {
    OrderOutcome out;
    const QString status = answer.contains("status") ? text_of(answer, "status", "")
                                                     : text_of(answer, "responseCode", "");
    const Json data_member = answer.value("data", Json());
    const Json data = data_member.is_object() ? data_member : Json::object();
    out.order_id = text_of(data, "orderId", "0");
    out.reason = text_of(data, "errormsg", "");
    if (out.reason.isEmpty())
        out.reason = text_of(answer, "message", "");
    out.placed = status == QLatin1String("200") && out.order_id != QLatin1String("0");
    return out;
}

Json angel_book_rows(const Json& book) {
    if (!book.is_object())
        return book;
    if (book.value("status", Json()) != true) {
        // AB1013: the book holds no orders today.
        if (protocol::text_or(book, "errorcode", "") == "AB1013")
            return Json::array();
        throw std::runtime_error("order book refused: " +
                                 protocol::text_or(book, "message", "no reason"));
    }
    return book.value("data", Json());
}

Json sharekhan_book_rows(const Json& book) {
    if (book.is_object() && book.contains("status") &&
        text_of(book, "status", "") != QLatin1String("200"))
        throw std::runtime_error("order report refused: " +
                                 protocol::text_or(book, "message", "no reason"));
    return book.is_object() ? book.value("data", Json()) : book;
}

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
    return entry;
}

OrderLookup find_order_in_book(const Json& rows, const QString& code, const QString& trans_type,
                               const QDateTime& since) {
    OrderLookup out;
    if (rows.is_null())
        return out;
    if (!rows.is_array() && !rows.is_object())
        throw std::runtime_error("the order book is not a list");
    const Json list = rows.is_object() ? Json::array({rows}) : rows;
    const bool buy = trans_type.trimmed().toUpper().startsWith(QLatin1Char('B'));
    const QString wanted_code = code.trimmed();
    QDateTime newest;
    bool undated = false;
    for (const Json& row : list) {
        if (!row.is_object())
            continue;
        const bool angel = row.contains("symboltoken");
        const QString row_code = text_of(row, angel ? "symboltoken" : "scripCode", "").trimmed();
        const QString side =
            text_of(row, angel ? "transactiontype" : "buySell", "").trimmed().toUpper();
        if (row_code != wanted_code || side.isEmpty() || side.startsWith(QLatin1Char('B')) != buy)
            continue;
        static const char* const angel_times[] = {"updatetime", "exchtime"};
        static const char* const sharekhan_times[] = {"orderDateTime", "exchDateTime"};
        QDateTime when;
        for (const char* key : angel ? angel_times : sharekhan_times) {
            when = book_time(text_of(row, key, ""));
            if (when.isValid())
                break;
        }
        if (!when.isValid()) {
            undated = true;
            continue;
        }
        if (when < since || (newest.isValid() && when <= newest))
            continue;
        newest = when;
        out.result = OrderLookup::Result::Found;
        out.order_id = text_of(row, angel ? "orderid" : "orderId", "Unknown");
        out.status = text_of(row, angel ? "orderstatus" : "orderStatus", "");
    }
    if (out.result != OrderLookup::Result::Found && undated)
        out.result = OrderLookup::Result::Undated;
    return out;
}

void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const OrderTask& task, const ShowOrderNotice& notice_on_ui,
                   const QString& product_type) {
    SecretMask mask;
    OrderContext ctx{task,      show_box_on_ui,       notice_on_ui, mask, session.journal(),
                     QString(), session.user_broker()};
    try {
        // Read together, so the record read below is the one of the user the task is for.
        const auto [mobile, store] = session.user_mobile_and_store();
        if (task.mobile != mobile) {
            log_line(QStringLiteral("ORDER REFUSED: ") + task.name +
                     QStringLiteral(" was queued for another user (") + task.mobile +
                     QStringLiteral(") than the one logged in (") + mobile +
                     QStringLiteral("); nothing was sent."));
            ctx.record(journal_events::refused,
                       QStringLiteral("queued for another user than the one logged in"));
            return;
        }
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
            angel_order(cred, ctx, product);
        } else if (broker == QLatin1String("SHAREKHAN")) {
            sharekhan_order(cred, customer_id, ctx);
        } else {
            log_line(QStringLiteral("ORDER ERROR: No broker selected (") + broker +
                     QLatin1Char(')'));
            ctx.not_placed(QStringLiteral("No broker is selected for this account."));
        }
    } catch (const std::exception& e) {
        log_line("EXECUTION EXCEPTION: " + mask.apply(std::string(e.what())));
        ctx.record(journal_events::unknown,
                   QStringLiteral("ended in an error: ") + QString::fromStdString(e.what()));
        post_box(show_box_on_ui, Kind::Warning, QStringLiteral("Order Status Unknown"),
                 QStringLiteral("The order ") + ctx.what() +
                     QStringLiteral(" ended in an error: ") +
                     mask.apply(QString::fromStdString(e.what())) +
                     QStringLiteral("\nCheck the Position page before trading again."));
    } catch (...) {
        log_line("EXECUTION EXCEPTION: unknown failure");
        ctx.record(journal_events::unknown, QStringLiteral("ended in an error"));
        post_box(show_box_on_ui, Kind::Warning, QStringLiteral("Order Status Unknown"),
                 QStringLiteral("The order ") + ctx.what() +
                     QStringLiteral(" ended in an error.\nCheck the Position page before "
                                    "trading again."));
    }
}

void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch, const QString& product_type) {
    execute_order(session, show_box_on_ui,
                  OrderTask{code, name, trans_type, qty, exch, QString(), session.user_mobile()},
                  {}, product_type);
}

void process_trade_queue(TradeQueue& queue, const SessionState& session,
                         const ShowOrderBox& show_box_on_ui, const OrderWorkerTimings& timings,
                         const ShowOrderNotice& notice_on_ui) {
    for (;;) {
        const OrderTask task = queue.take();
        execute_order(session, show_box_on_ui, task, notice_on_ui);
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
                        ShowOrderBox show_box_on_ui, OrderWorkerTimings timings,
                        ShowOrderNotice notice_on_ui) {
    std::thread([queue = std::move(queue), session = std::move(session),
                 show_box = std::move(show_box_on_ui), timings = std::move(timings),
                 notice = std::move(notice_on_ui)] {
        process_trade_queue(*queue, *session, show_box, timings, notice);
    }).detach();
}

} // namespace kova
