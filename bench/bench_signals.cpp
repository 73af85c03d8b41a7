// The twice-a-second refresh (engine plus both table redraws) on two full lists that did not
// change since the last tick, the same sorted by a header, the first refresh that makes the
// rows' controls, and one type-ahead keystroke over a large script master.
#include "signals/auto_trade_engine.h"
#include "signals/script_master.h"
#include "signals/signal_table.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <random>

using namespace kova;

namespace {

constexpr int k_rows_per_list = 1000;
constexpr int k_master_entries = 200000;

// `variant` moves every price, as each new snapshot from the server does; `shuffle` moves them
// so that the rows change places when sorted by price.
Json make_list(int rows, int code_base, int variant = 0, bool shuffle = false) {
    Json scripts = Json::array();
    for (int i = 0; i < rows; ++i) {
        const std::string code = std::to_string(code_base + i);
        const double ltp = shuffle ? 100.0 + ((i * 7919 + variant * 104729) % rows) * 0.05
                                   : 100.0 + i * 0.05 + variant * 0.15;
        scripts.push_back(Json{{"SCRIPT CODE", code},
                               {"SCRIPT NAME", "SCRIPT" + code},
                               {"EXCHANGE", "NSE"},
                               {"LTP", ltp},
                               {"DIR2", i % 2 ? "BUY" : "SELL"},
                               {"DIR3", i % 3 ? "BUY" : "EXIT"},
                               {"DIR2_BG", i % 5 ? "" : "#4CAF50"},
                               {"DIR3_BG", ""},
                               {"TRADE COUNT", i % 7},
                               {"TRADE COUNT_3", i % 4},
                               {"ENTRY PRICE", "99.50"},
                               {"ENTRY PRICE_3", 98.25},
                               {"EXIT PRICE", ""},
                               {"EXIT PRICE_3", ""},
                               {"DIR2 P/L", -1.5 + variant * 0.25},
                               {"DIR3 P/L", "2.25"},
                               {"VOLUME", 123456},
                               {"CHANGE %", 0.42}});
    }
    return scripts;
}

std::shared_ptr<const Json> make_snapshot(int variant = 0, bool shuffle = false) {
    return std::make_shared<const Json>(
        Json::array({Json{{"tab_name", "Script 1"},
                          {"scripts", make_list(k_rows_per_list, 10000, variant, shuffle)}},
                     Json{{"tab_name", "Script 2"},
                          {"scripts", make_list(k_rows_per_list, 50000, variant, shuffle)}}}));
}

// The engine and both tables as the window drives them at each refresh.
struct RefreshRig {
    AutoTradeState auto_trade;
    LastTradeTimes times;
    int orders = 0;
    AutoTradeEngine engine{
        auto_trade, times, {[] { return 1e9; }, [this](OrderTask) { ++orders; }, [] {}, {}}};
    // `themed`: both tables side by side in one window under the app's theme, as the main
    // window holds them; the style sheets decide much of what making the rows' controls costs.
    QWidget window;
    QTableWidget inv, intra;
    SignalTable inv_table{&inv, {}}, intra_table{&intra, {}};

    explicit RefreshRig(bool themed = false) {
        engine.set_session_confirmed(true);
        if (themed) {
            window.setStyleSheet(theme_style_sheet());
            auto* layout = new QHBoxLayout(&window);
            layout->addWidget(&inv);
            layout->addWidget(&intra);
            window.resize(2600, 700);
            window.show();
            return;
        }
        inv.resize(1300, 700);
        intra.resize(1300, 700);
        inv.show();
        intra.show();
    }
    void tick(const std::shared_ptr<const Json>& snapshot) {
        SignalLists lists = engine.process_investment_data(snapshot, "DIR2", "DIR2", "ANGELONE");
        inv_table.fill(lists.investment, "DIR2");
        intra_table.fill(lists.intraday, "DIR2");
    }
    // The first tick makes the entries and the rows' controls; every entry is then switched on
    // and the next tick records each first signal.
    void start(const std::shared_ptr<const Json>& first, const std::shared_ptr<const Json>& next) {
        tick(first);
        for (const auto& [code, strategies] : auto_trade.scripts())
            for (const auto& [key, entry] : strategies)
                auto_trade.find(code, key)->active = true;
        tick(next);
        QApplication::processEvents();
    }
    // As a click on each table's "LTP" header.
    void sort_by_price() {
        inv_table.sort_by_column(3);
        intra_table.sort_by_column(3);
    }
};

// Ticks on a snapshot that did not change since the last one; `sorted`: both tables sorted by
// price, as after a click on each "LTP" header, so the order is worked out on every tick.
void run_unchanged_ticks(benchmark::State& state, bool sorted) {
    const auto snapshot = make_snapshot();
    RefreshRig rig;
    rig.start(snapshot, snapshot);
    if (sorted)
        rig.sort_by_price();
    rig.tick(snapshot);
    QApplication::processEvents();
    for (auto _ : state)
        rig.tick(snapshot);
    if (rig.orders != 0)
        state.SkipWithError("an unchanged snapshot queued orders");
}

// Ticks after a new snapshot each, as at 20 snapshots a second: every row's price and P/L text
// changed, so the lists are parsed again and two cells per row are redrawn. `reorder`: sorted
// by price, with prices that move so that the rows change places, so every row shows another
// script and its controls are bound to it afresh.
void run_new_snapshot_ticks(benchmark::State& state, bool reorder) {
    constexpr int variants = 8;
    std::vector<std::shared_ptr<const Json>> snapshots;
    for (int v = 0; v < variants; ++v)
        snapshots.push_back(make_snapshot(v, reorder));
    size_t next = 0;
    // A copy, as the window's state hands each snapshot over: the engine sees a new one.
    auto next_snapshot = [&] {
        return std::make_shared<const Json>(*snapshots[next++ % variants]);
    };
    RefreshRig rig;
    rig.start(next_snapshot(), next_snapshot());
    if (reorder)
        rig.sort_by_price();

    // The window's state holds the current snapshot and frees the old one when a new one
    // comes, outside the tick.
    std::shared_ptr<const Json> current;
    for (auto _ : state) {
        state.PauseTiming();
        current = next_snapshot();
        state.ResumeTiming();
        rig.tick(current);
        // The repaint the redraw asked for, as the window's loop runs it next.
        QApplication::processEvents();
    }
    if (rig.orders != 0)
        state.SkipWithError("new prices alone queued orders");
}

void BM_RefreshTick(benchmark::State& state) {
    run_unchanged_ticks(state, false);
}
BENCHMARK(BM_RefreshTick)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The target is a tick well under 50 ms.
void BM_RefreshTickNewSnapshot(benchmark::State& state) {
    run_new_snapshot_ticks(state, false);
}
BENCHMARK(BM_RefreshTickNewSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The target is under 5 ms.
void BM_RefreshTickSorted(benchmark::State& state) {
    run_unchanged_ticks(state, true);
}
BENCHMARK(BM_RefreshTickSorted)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_RefreshTickSortedReordered(benchmark::State& state) {
    run_new_snapshot_ticks(state, true);
}
BENCHMARK(BM_RefreshTickSortedReordered)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The first refresh with data, from two empty tables: the rows, their cells and the controls
// they get are made, shown, styled and painted. The target is 150 ms.
void BM_FirstFill(benchmark::State& state) {
    const auto snapshot = make_snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<RefreshRig>(true);
        QApplication::processEvents();
        state.ResumeTiming();
        rig->tick(snapshot);
        QApplication::processEvents();
        state.PauseTiming();
        if (rig->inv.rowCount() != k_rows_per_list || !rig->inv.cellWidget(0, 10))
            state.SkipWithError("the first fill made no rows");
        rig.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFill)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

std::vector<MasterScript> make_master() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, 25), length(3, 14);
    std::vector<MasterScript> master;
    master.reserve(k_master_entries);
    for (int i = 0; i < k_master_entries; ++i) {
        QString name;
        const int n = length(rng);
        for (int j = 0; j < n; ++j)
            name += QChar('A' + letter(rng));
        if (i % 10 == 0)
            name = name.toLower(); // some names come in lower case
        master.push_back(make_master_script(QString::number(i), name));
    }
    return master;
}

// Typed texts from common (stops at 50 early) to absent (scans every entry).
const char* const k_typed[] = {"s", "sb", "sbi", "qzx", "qzxw"};

void BM_TypeAhead(benchmark::State& state) {
    static const std::vector<MasterScript> master = make_master();
    const QString typed = QString::fromLatin1(k_typed[state.range(0)]);
    QListWidget list;
    for (auto _ : state) {
        const QStringList matches = search_master(master, typed);
        list.clear();
        list.addItems(matches);
        list.setVisible(!matches.isEmpty());
    }
    state.SetLabel(k_typed[state.range(0)]);
}
BENCHMARK(BM_TypeAhead)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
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
