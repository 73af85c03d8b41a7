// One portfolio poll on the UI thread's side: turning the broker's answers into rows (done on
// the poll's thread) and the four table fills plus the funds and P&L figures (done on the UI
// thread), for 500 orders, 200 holdings and 200 positions. The fills run on themed, visible
// tables, as on the Position page.
#include "broker/portfolio_poll.h"
#include "ui/portfolio_summary.h"
#include "ui/portfolio_table.h"
#include "ui/theme.h"

#include <QApplication>
#include <QGridLayout>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <string>

using namespace kova;

namespace {

constexpr int k_orders = 500;
constexpr int k_holdings = 200;
constexpr int k_positions = 200;

Json angel_ok(Json data) {
    return Json{{"status", true}, {"message", "SUCCESS"}, {"errorcode", ""}, {"data", data}};
}

struct AngelAnswers {
    Json funds, holdings, positions, orders;
};

// `pending_every`: one order in this many is still open; the rest have finished. `move`
// shifts every price, as the next poll would.
AngelAnswers angel_answers(int pending_every, double move = 0.0) {
    AngelAnswers a;
    a.funds = angel_ok(Json{{"net", "250000.75"}, {"utilised", "12000.5"}});
    Json holdings = Json::array(), positions = Json::array(), orders = Json::array();
    for (int i = 0; i < k_holdings; ++i)
        holdings.push_back(Json{{"tradingsymbol", "SCRIPT" + std::to_string(i) + "-EQ"},
                                {"quantity", 1 + i % 50},
                                {"averageprice", 100.0 + i * 0.35},
                                {"ltp", 101.5 + i * 0.3 + move}});
    for (int i = 0; i < k_positions; ++i)
        positions.push_back(Json{{"tradingsymbol", "FUT" + std::to_string(i)},
                                 {"netqty", std::to_string(i % 2 ? 25 : -50)},
                                 {"avgnetprice", std::to_string(200.0 + i)},
                                 {"ltp", std::to_string(201.25 + i + move)},
                                 {"pnl", std::to_string((i % 3 ? 1 : -1) * (i * 1.5 + move))}});
    for (int i = 0; i < k_orders; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "02-Jan-2024 %02d:%02d:%02d", 9 + i / 3600, (i / 60) % 60,
                      i % 60);
        orders.push_back(Json{{"orderid", std::to_string(240102000000000LL + i)},
                              {"orderstatus", i % pending_every == 0 ? "open" : "complete"},
                              {"updatetime", time},
                              {"tradingsymbol", "SCRIPT" + std::to_string(i % 97) + "-EQ"},
                              {"transactiontype", i % 2 ? "BUY" : "SELL"},
                              {"quantity", std::to_string(1 + i % 20)},
                              {"price", i % 2 ? 0.0 : 100.0 + i * 0.05 + (i % 3 ? 0.0 : move)},
                              {"averageprice", i % pending_every == 0 ? 0.0 : 99.95 + i * 0.05},
                              {"symboltoken", std::to_string(1000 + i)},
                              {"exchange", "NSE"},
                              {"producttype", "DELIVERY"}});
    }
    a.holdings = angel_ok(holdings);
    a.positions = angel_ok(positions);
    a.orders = angel_ok(orders);
    return a;
}

PortfolioPoll parsed(const AngelAnswers& a) {
    PollInputs in;
    in.broker = QStringLiteral("ANGELONE");
    PortfolioPoll poll(in, {});
    poll.read_angel_funds(a.funds);
    poll.read_angel_holdings(a.holdings);
    poll.read_angel_positions(a.positions);
    poll.read_angel_orders(a.orders);
    poll.sort_orders();
    return poll;
}

// The four tables of the Position page under the window's theme.
struct Page {
    QWidget window;
    QTableWidget* hold = new QTableWidget;
    QTableWidget* net = new QTableWidget;
    QTableWidget* pend = new QTableWidget;
    QTableWidget* rej = new QTableWidget;
    PortfolioTable t_hold{hold, PortfolioTable::Kind::Holdings};
    PortfolioTable t_net{net, PortfolioTable::Kind::Positions};
    PortfolioTable t_pend{
        pend, PortfolioTable::Kind::Pending, {[](const OrderRow&) {}, [](const OrderRow&) {}}};
    PortfolioTable t_rej{rej, PortfolioTable::Kind::Finished};
    PortfolioSummary* summary = new PortfolioSummary;

    Page() {
        window.setStyleSheet(theme_style_sheet());
        auto* grid = new QGridLayout(&window);
        grid->addWidget(summary, 0, 0, 1, 2);
        grid->addWidget(hold, 1, 0);
        grid->addWidget(net, 1, 1);
        grid->addWidget(pend, 2, 0);
        grid->addWidget(rej, 2, 1);
        window.resize(1000, 700);
        window.show();
    }
    void fill(const PortfolioPoll& p) {
        summary->show_funds(p.available, p.used);
        t_hold.fill(p.holdings);
        t_pend.fill(p.pending);
        t_rej.fill(p.finished);
        t_net.fill(p.positions);
        summary->show_totals(p.totals);
    }
};

void BM_PollParsing(benchmark::State& state) {
    const AngelAnswers answers = angel_answers(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed(answers));
}
BENCHMARK(BM_PollParsing)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Every 3 s: the same number of rows again, with new prices (every LTP and P/L, a third of
// the order prices). Argument: one order in N pending.
void BM_FourTableFills(benchmark::State& state) {
    const PortfolioPoll a = parsed(angel_answers(int(state.range(0))));
    const PortfolioPoll b = parsed(angel_answers(int(state.range(0)), 0.25));
    Page page;
    page.fill(a); // the page as the previous poll left it
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        page.fill((flip = !flip) ? b : a);
        // The redraw the fills cause is part of what the UI thread pays.
        QApplication::processEvents();
    }
    state.SetLabel(std::to_string(a.pending.size()) + " pending, " +
                   std::to_string(a.finished.size()) + " finished");
}
BENCHMARK(BM_FourTableFills)
    ->Arg(5)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The first fill after start-up, when every pending row still needs its action cell.
void BM_FirstFill(benchmark::State& state) {
    const PortfolioPoll a = parsed(angel_answers(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<Page>();
        QApplication::processEvents();
        state.ResumeTiming();
        page->fill(a);
        QApplication::processEvents();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFill)
    ->Arg(5)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
