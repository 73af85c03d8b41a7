#pragma once

#include "link/session_state.h"
#include "log_text.h"
#include "portfolio_rows.h"
#include "storage/json_text.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kova {

// What a poll works on, read on the UI thread when it starts.
struct PollInputs {
    QString broker;
    QString api_key;
    QString access_token;
    QString login;
    Json customer_id; // as stored: a number or a text; the login when the record has none
    QString mobile;
    std::shared_ptr<const Json> snapshot; // the signal snapshot, for the live prices
};

// Nothing when no data file is open, it has no broker record, or the API key or the access
// token is empty: then no poll runs.
std::optional<PollInputs> read_poll_inputs(const SessionState& session);

// Where a poll's results go, called on the poll's thread in the order they are made. Empty
// members are skipped.
struct PollSink {
    std::function<void(const QString& available, const QString& used)> funds;
    std::function<void(const PortfolioRows&)> holdings;
    std::function<void(const OrderRows&)> pending;
    std::function<void(const OrderRows&)> rejected; // finished orders
    std::function<void(const PortfolioRows&)> positions;
    std::function<void(const PortfolioTotals&)> totals; // after the positions
    std::function<void()> session_expired;
    std::function<void(const Json&)> send_json; // the Sharekhan fund update to the server
    // Last: empty when every section was read; else what failed first. A failed section
    // published nothing, so the tables keep the last good rows.
    std::function<void(const QString& failure)> read;
};

// One read of funds, holdings, net positions and the order book from the active broker,
// turned into table rows. Runs on a worker thread; touches nothing but its inputs and sink.
class PortfolioPoll {
public:
    PortfolioPoll(PollInputs inputs, PollSink sink);

    // The whole poll: the broker's four calls and the final publication. Never throws.
    void run();

    // The script's last price in the poll's snapshot; 0.0 when there is none.
    double get_live_ltp(const QString& script_name) const;
    // Raises the session alert when a failure's text says the access token is not accepted;
    // true when it did.
    bool check_expiry(const std::string& failure_text) const;

    // One step each over the broker's answer. A step that throws keeps what it built so far.
    void read_angel_funds(const Json& answer);
    void read_angel_holdings(const Json& answer);
    void read_angel_positions(const Json& answer);
    void read_angel_orders(const Json& answer);
    void read_sharekhan_funds(const Json& answer);
    void read_sharekhan_holdings(const Json& answer);
    void read_sharekhan_positions(const Json& answer);
    void read_sharekhan_orders(const Json& answer);
    // Newest first by time text; equal times keep the broker's order.
    void sort_orders();
    // The six results, in their fixed order; a section that failed is left out.
    void publish() const;

    // The Sharekhan customer id as the calls take it: a whole number when its text is one.
    static Json call_customer_id(const Json& stored);

    QString available = QStringLiteral("0.00");
    QString used = QStringLiteral("0.00");
    PortfolioRows holdings;
    PortfolioRows positions;
    OrderRows pending;
    OrderRows finished;
    PortfolioTotals totals;
    double holding_total = 0.0;

    // Which sections were read without a failure, and the first failure's text.
    bool funds_read = false, holdings_read = false, positions_read = false, orders_read = false;
    QString failure;
    bool expired = false; // the broker refused the session

private:
    void angel_steps();
    void sharekhan_steps();
    // Runs one section's read; a failure is noted, and one that ends the session stops the poll.
    // `words`: the failure's text is also checked for an expired session.
    template <typename Read> void section(bool& read_ok, bool words, Read read);
    void fail(const std::string& text);

    PollInputs in_;
    PollSink sink_;
    SecretMask mask_;
};

// Runs one poll on a background thread that is never joined; `finished` is called on that
// thread when the poll has published everything. The thread owns what it uses.
void start_portfolio_poll(PollInputs inputs, PollSink sink, std::function<void()> finished);

// At most one poll runs at a time, so a slow broker neither piles polls up nor lets an older
// poll publish after a newer one. A request while one runs is kept, once, for when it ends.
// UI thread only.
class PollGate {
public:
    // true: start a poll now; false: one is running and the request is kept.
    bool try_start();
    // The running poll has ended; true: a request came in meanwhile, start it now.
    bool finish();
    bool running() const { return running_; }

private:
    bool running_ = false;
    bool again_ = false;
};

} // namespace kova
