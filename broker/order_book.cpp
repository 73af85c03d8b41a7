/*
 * Makes order tags, reads a broker's order book and searches it for the order that one request may
 * have placed. read_order_book calls the chosen broker's client, unwraps the answer into rows and
 * turns exceptions into a failure text. find_order_in_book then converts the rows one by one into
 * a BookRow, the same shape for both brokers, and answers Found, NotFound or Unknown. A tag made
 * by OrderTagger settles the search by itself; where it does not, script, side, quantity and time
 * decide.
 */
#include "order_book.h"

#include "link/protocol.h"
#include "log_text.h"
#include "sharekhan_connect.h"
#include "smart_connect.h"
#include "storage/order_journal.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <exception>
#include <stdexcept>

namespace kova {

namespace {

QString text_of(const Json& record, const char* key, const char* fallback = "") {
    return to_qstring(protocol::text_or(record, key, fallback));
}

// Pads with zeros on the left; a value with more digits than `width` keeps them all.
QString base36(qint64 value, int width) {
    QString text = QString::number(value, 36).toUpper();
    return text.rightJustified(width, QLatin1Char('0'));
}

QDateTime book_time(const QString& text) {
    const QString t = text.trimmed();
    for (const char* format : {"dd-MMM-yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss.z",
                               "yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy HH:mm:ss"}) {
        QDateTime when = QLocale::c().toDateTime(t, QLatin1String(format));
        if (when.isValid()) {
            // The text names no zone. Setting the offset keeps the clock reading and only attaches
            // the zone: 09:15:00 stays 09:15:00, now in Indian time.
            when.setOffsetFromUtc(india_offset_seconds);
            return when;
        }
    }
    return QDateTime();
}

// No value for text that is not a number, which the search treats as "cannot be compared" rather
// than as zero.
std::optional<double> number_of(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// One row of either broker's book, as far as the lookup needs it.
struct BookRow {
    QString code, side, quantity, tag, order_id, status;
    QDateTime time; // invalid when the row carries none that can be read

    static BookRow of(const Json& row) {
        BookRow r;
        // This one key decides which broker's field names are used for the whole row.
        const bool angel = row.contains("symboltoken");
        r.code = text_of(row, angel ? "symboltoken" : "scripCode").trimmed();
        r.side = text_of(row, angel ? "transactiontype" : "buySell").trimmed().toUpper();
        r.quantity = text_of(row, angel ? "quantity" : "orderQty");
        for (const char* key : {"ordertag", "orderTag"})
            if (r.tag.isEmpty())
                r.tag = text_of(row, key).trimmed();
        r.order_id = text_of(row, angel ? "orderid" : "orderId", "Unknown");
        r.status = text_of(row, angel ? "orderstatus" : "orderStatus");
        static const char* const angel_times[] = {"updatetime", "exchtime"};
        static const char* const sharekhan_times[] = {"orderDateTime", "exchDateTime"};
        // The first time that can be read wins; the second field is only a fallback.
        for (const char* key : angel ? angel_times : sharekhan_times) {
            r.time = book_time(text_of(row, key));
            if (r.time.isValid())
                break;
        }
        return r;
    }
};

} // namespace

OrderTagger::OrderTagger(Clock now) : now_(std::move(now)) {
    // 2176782336 is 36 to the power of 6, so the remainder always fits in six base-36 digits.
    run_prefix_ = QStringLiteral("KV") +
                  base36(qint64(QRandomGenerator::global()->generate64() % 2176782336ULL), 6);
}

QString OrderTagger::next() {
    const qint64 now = now_ ? now_() : QDateTime::currentMSecsSinceEpoch();
    // Steps past the last value when the clock stands still or goes back: after 1000, a clock
    // reading of 1000 or 990 gives 1001. There is no lock, so calls must come from one thread.
    last_ms_ = std::max(now, last_ms_ + 1);
    return run_prefix_ + base36(last_ms_, 9);
}

bool OrderTagger::is_client_tag(const QString& text) {
    // The 15 characters are the six of the run and the nine of the time, so a change of either
    // width in the tagger must be made here too.
    static const QRegularExpression form(QStringLiteral("^KV[0-9A-Z]{15}$"));
    return form.match(text).hasMatch();
}

Json angel_book_rows(const Json& book) {
    if (!book.is_object())
        return book;
    // Only the JSON value true passes; a missing status reads as null and counts as a refusal.
    if (book.value("status", Json()) != true) {
        // AB1013: the book holds no orders today.
        if (protocol::text_or(book, "errorcode", "") == "AB1013")
            return Json::array();
        throw std::runtime_error("order book refused: " +
                                 protocol::text_or(book, "message", "no reason"));
    }
    return book.value("data", Json());
}

// Unlike the Angel One reader, this accepts an object without a status, and a bare list is
// returned as it is.
Json sharekhan_book_rows(const Json& book) {
    if (book.is_object() && book.contains("status") &&
        text_of(book, "status") != QLatin1String("200"))
        throw std::runtime_error("order report refused: " +
                                 protocol::text_or(book, "message", "no reason"));
    return book.is_object() ? book.value("data", Json()) : book;
}

OrderLookup find_order_in_book(const Json& rows, const BookQuery& q) {
    OrderLookup out;
    if (!rows.is_null() && !rows.is_array() && !rows.is_object())
        throw std::runtime_error("the order book is not a list");
    // A lone object is read as a book of one row, and null as an empty book.
    const Json list = rows.is_object() ? Json::array({rows})
                      : rows.is_null() ? Json::array()
                                       : rows;
    const bool buy = q.side.trimmed().toUpper().startsWith(QLatin1Char('B'));
    const QString code = q.code.trimmed();
    const std::optional<double> quantity = number_of(q.quantity);
    const QDateTime sent_by_broker =
        AnswerInfo{0, q.book_broker_time, q.book_local_time}.broker_clock_at(q.sent_at);
    // If the book came when the broker's clock said 10:00:30 and ours 10:00:20, a request sent at
    // 10:00:00 by ours left at 10:00:10 by the broker's, and the window opens at 10:00:05.
    const QDateTime window_start = sent_by_broker.isValid()
                                       ? sent_by_broker.addSecs(-book_time_tolerance.count())
                                       : QDateTime();
    bool tags_kept = false;
    int in_window = 0, undatable = 0;
    BookRow candidate;
    for (const Json& json_row : list) {
        if (!json_row.is_object())
            continue;
        const BookRow row = BookRow::of(json_row);
        const bool ours = OrderTagger::is_client_tag(row.tag);
        // A client tag on any row, even one from another run, shows that this book carries tags,
        // which gives the absence of ours a meaning below.
        tags_kept = tags_kept || ours;
        if (!q.tag.isEmpty() && row.tag == q.tag) {
            out.result = OrderLookup::Result::Found;
            out.order_id = row.order_id;
            out.status = row.status;
            return out;
        }
        if (row.code != code || row.side.isEmpty() || row.side.startsWith(QLatin1Char('B')) != buy)
            continue;
        // Compared as numbers, so "10" equals "10.0". When either side cannot be read, the row
        // stays a candidate.
        const std::optional<double> row_quantity = number_of(row.quantity);
        if (quantity && row_quantity && *quantity != *row_quantity)
            continue;
        // Another order of this client's, or one the journal already gave an outcome.
        if ((ours && row.tag != q.tag) || q.other_ids.count(row.order_id))
            continue;
        // Such a row can be neither accepted nor ruled out, so a single one blocks both verdicts
        // that rest on time.
        if (!window_start.isValid() || !row.time.isValid()) {
            ++undatable;
            continue;
        }
        if (row.time < window_start)
            continue;
        ++in_window;
        candidate = row;
    }
    // In a book that carries tags, a missing tag outweighs candidates that match only by script,
    // side and quantity. Before the deadline the request might still have been on its way, so
    // absence then settles nothing.
    if (!q.tag.isEmpty() && tags_kept && q.read_after_deadline) {
        out.result = OrderLookup::Result::NotFound;
        return out;
    }
    if (in_window == 1 && undatable == 0) {
        out.result = OrderLookup::Result::Found;
        out.order_id = candidate.order_id;
        out.status = candidate.status;
        return out;
    }
    if (in_window == 0 && undatable == 0 && q.read_after_deadline) {
        out.result = OrderLookup::Result::NotFound;
        return out;
    }
    // The most general reason comes first: one dated and one undated candidate give "2 orders".
    // The returns above leave the last branch only the case of no candidate in a book read too
    // early.
    out.result = OrderLookup::Result::Unknown;
    if (in_window + undatable > 1)
        out.why = QStringLiteral("%1 orders in the book could be it").arg(in_window + undatable);
    else if (undatable > 0 && !window_start.isValid())
        out.why = QStringLiteral("the broker did not say its time, so the book's orders cannot "
                                 "be dated against the request");
    else if (undatable > 0)
        out.why = QStringLiteral("the book lists such an order without a time");
    else
        out.why = QStringLiteral("the book was read before the request's deadline");
    return out;
}

BookRead read_order_book(const QString& broker, const BrokerValues& cred, const Json& customer_id) {
    BookRead out;
    SecretMask mask;
    // Filled before the first call, so that an exception text quoting a credential is masked on
    // its way into `failure`.
    for (const QString& secret : {cred.api_key, cred.access_token, cred.password})
        mask.add(secret);
    try {
        if (broker == QLatin1String("ANGELONE")) {
            SmartConnect api(cred.api_key, cred.access_token);
            const Json book = api.orderBook();
            // Taken before the rows are unwrapped, so the answer's clock readings survive when the
            // unwrapping throws.
            out.answer = api.last_answer;
            out.rows = angel_book_rows(book);
        } else if (broker == QLatin1String("SHAREKHAN")) {
            SharekhanConnect sk(cred.api_key, cred.access_token);
            const Json book = sk.reports(customer_id);
            out.answer = sk.last_answer;
            out.rows = sharekhan_book_rows(book);
        } else {
            out.failure = QStringLiteral("no broker is selected");
        }
    } catch (const std::exception& e) {
        out.failure = mask.apply(QString::fromStdString(e.what()));
    } catch (...) {
        out.failure = QStringLiteral("unknown failure");
    }
    // Reported as a failed read, so a caller can tell it from a book without the order. Null
    // passes, since the search reads it as empty.
    if (out.failure.isEmpty() && !out.rows.is_null() && !out.rows.is_array() &&
        !out.rows.is_object())
        out.failure = QStringLiteral("the order book is not a list");
    return out;
}

} // namespace kova
