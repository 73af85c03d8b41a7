// A broker's answer, as the HTTP client hands it over after parsing: read by every step of the
// portfolio poll for both brokers, judged by the order outcome rules, and searched as an order
// book for an order that went unanswered.
#include "broker/order_book.h"
#include "broker/order_worker.h"
#include "broker/portfolio_poll.h"
#include "fuzz_check.h"

#include <QDateTime>

#include <cstdint>
#include <stdexcept>
#include <string_view>

using namespace kova;

namespace {

template <typename Step> void step(Step s) {
    // A step may refuse an answer by throwing: the poll keeps what it built so far, and an
    // unreadable order book leaves an order's outcome unknown.
    try {
        s();
    } catch (const std::exception&) {
    }
}

void search_book(const Json& rows) {
    const QDateTime sent = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (const char* side : {"BUY", "SELL"})
        for (const char* code : {"2885", "3045", ""})
            for (const char* tag : {"", "KVABCDEF0000000001"}) {
                const OrderLookup found =
                    find_order_in_book(rows, BookQuery{QString::fromLatin1(code),
                                                       QString::fromLatin1(side),
                                                       QStringLiteral("1"),
                                                       QString::fromLatin1(tag),
                                                       sent,
                                                       sent.addSecs(90),
                                                       sent.addSecs(30),
                                                       true,
                                                       {}});
                FUZZ_CHECK(found.result == OrderLookup::Result::Found || found.order_id.isEmpty());
            }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> parsed =
        parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    const Json& answer = *parsed;

    PollInputs inputs;
    inputs.broker = QStringLiteral("ANGELONE");
    inputs.snapshot = std::make_shared<const Json>(answer);
    PortfolioPoll poll(inputs, PollSink{});
    step([&] { poll.read_angel_funds(answer); });
    step([&] { poll.read_angel_holdings(answer); });
    step([&] { poll.read_angel_positions(answer); });
    step([&] { poll.read_angel_orders(answer); });
    step([&] { poll.read_sharekhan_funds(answer); });
    step([&] { poll.read_sharekhan_holdings(answer); });
    step([&] { poll.read_sharekhan_positions(answer); });
    step([&] { poll.read_sharekhan_orders(answer); });
    poll.sort_orders();
    poll.publish();
    (void)poll.get_live_ltp(QStringLiteral("RELIANCE-EQ"));
    (void)PortfolioPoll::call_customer_id(answer);

    for (int status : {200, 401, 504}) {
        (void)angel_order_outcome(answer, status);
        (void)sharekhan_order_outcome(answer, status);
    }
    step([&] { search_book(angel_book_rows(answer)); });
    step([&] { search_book(sharekhan_book_rows(answer)); });
    step([&] { search_book(answer); });
    return 0;
}
