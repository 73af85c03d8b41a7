#pragma once

#include "http_transport.h"
#include "storage/json_text.h"
#include "stored_credentials.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace kova {

// The client's own names for its orders: "KV", six characters naming this run of the program,
// then the time in milliseconds; 17 upper-case letters and digits, under the 20 Angel One
// allows for an order tag. Unique per order: the time never repeats within a run. UI thread.
class OrderTagger {
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    explicit OrderTagger(Clock now = {});
    QString next();
    // "KV" and this run's six characters: every tag made by this run starts so.
    const QString& run_prefix() const { return run_prefix_; }

    // Whether a text has the form of a tag of this client's making (of any run).
    static bool is_client_tag(const QString& text);

private:
    Clock now_;
    QString run_prefix_;
    qint64 last_ms_ = 0;
};

// The rows of an order book answer; a refusal (other than Angel One's "no orders today")
// throws std::runtime_error.
Json angel_book_rows(const Json& book);
Json sharekhan_book_rows(const Json& book);

// What is known of one order when its book is searched.
struct BookQuery {
    QString code;
    QString side; // "BUY" or "SELL"
    QString quantity;
    QString tag;       // empty for an order made without one
    QDateTime sent_at; // this machine's clock when the request left
    // The broker's clock reading and ours when the book was read; the broker's invalid when
    // it did not say.
    QDateTime book_broker_time;
    QDateTime book_local_time;
    // The book was read after the request's deadline, when an order it placed must be listed.
    bool read_after_deadline = false;
    // Order ids the journal gives to other orders: none of them is this one.
    std::set<QString> other_ids;
};

// A row dated this much before the request left, by the broker's clock, may still be its
// order: the broker's clock reading has whole seconds and reaches us late.
inline constexpr std::chrono::seconds book_time_tolerance{5};

struct OrderLookup {
    enum class Result { Found, NotFound, Unknown };
    Result result = Result::Unknown;
    QString order_id;
    QString status;
    QString why; // for Unknown: what kept the book from telling
};

// Finds the order a request may have placed in the broker's order book. Rows are read in
// either broker's form (Angel One: symboltoken, transactiontype, quantity, ordertag,
// updatetime/exchtime as dd-MMM-yyyy HH:mm:ss; Sharekhan: scripCode, buySell, orderQty,
// orderDateTime/exchDateTime as yyyy-MM-dd HH:mm:ss.S), their times in Indian time. The tag
// decides where the book carries it. Without it, "found" needs exactly one candidate of this
// script, side and quantity, dated since the request left by the broker's clock and not
// journaled for another order; "not found" needs a book read after the deadline with no
// candidate at all; everything else is Unknown, never "not found".
OrderLookup find_order_in_book(const Json& rows, const BookQuery& query);

// One reading of the active broker's order book.
struct BookRead {
    Json rows;
    AnswerInfo answer;
    QString failure; // empty when the book was read; secrets masked
};
BookRead read_order_book(const QString& broker, const BrokerValues& cred, const Json& customer_id);

} // namespace kova
