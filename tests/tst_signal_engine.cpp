/*
 * Tests the automatic trading engine and the helpers that read its input, comparing results as
 * exact text. Scenarios feed made-up snapshots, one tick at a time, to an engine held in a Rig;
 * its hooks and the captured AUTO- log lines go into one list of events, so wording and order are
 * both checked. Between ticks a scenario may change switches, quantities, strategies or the
 * session state directly, and time is a number set by the test, so nothing waits. The other tests
 * are tables for row display, snapshot shapes, value texts, exchange names, colours, stored state,
 * order quantities and the restoring of entries from the order journal.
 */
#include "broker/order_quantity.h"
#include "signals/auto_trade_engine.h"
#include "signals/signal_values.h"
#include "storage/json_text.h"
#include "storage/log.h"

#include <QtTest>

using namespace kova;

namespace {

// One refresh tick of a scenario.
struct Tick {
    double t;           // wall clock, seconds
    QString inv;        // "Script 1" rows "code=DIR2[|DIR3]" joined by ";"; "-": no such tab
    QString intra;      // "Script 2" rows, likewise
    QString before;     // switch and strategy changes before the tick, blank separated:
                        // "on:CODE:KEY", "off:CODE:KEY", "inv:DIR3", "intra:DIR3"
    QStringList expect; // AUTO-* lines, orders and saves of this tick, in order
};
using Ticks = QVector<Tick>;

// A row of a test snapshot: names are "N" + code, every exchange is Sharekhan's "NC".
Json make_rows(const QString& text) {
    Json rows = Json::array();
    // Splitting an empty text would still give one empty piece, and so one row with a blank code.
    // The early return gives a tab that exists but has no rows.
    if (text.isEmpty())
        return rows;
    for (const QString& r : text.split(QLatin1Char(';'))) {
        // The first "=" ends the code. The code is trimmed but the signal is not, so "7= b " gives
        // code "7" and signal " b ", which lets a scenario hand blanks through to the engine.
        const int eq = r.indexOf(QLatin1Char('='));
        const QString code = r.left(eq).trimmed();
        const QStringList sig = r.mid(eq + 1).split(QLatin1Char('|'));
        Json row = Json::object();
        row["SCRIPT CODE"] = to_std(code);
        row["SCRIPT NAME"] = to_std("N" + code);
        row["EXCHANGE"] = "NC";
        row["LTP"] = 100.5;
        row["DIR2"] = to_std(sig[0]);
        // Without a "|" the row has no DIR3 member at all, which is a different input from an
        // empty DIR3.
        if (sig.size() > 1)
            row["DIR3"] = to_std(sig[1]);
        rows.push_back(row);
    }
    return rows;
}

// "-" leaves the tab out of the snapshot, while "" gives the tab with an empty list. Investment
// rows go in as "Script 1" and Intraday rows as "Script 2".
Json make_snapshot(const QString& inv, const QString& intra) {
    Json snapshot = Json::array();
    if (inv != QLatin1String("-"))
        snapshot.push_back(Json{{"tab_name", "Script 1"}, {"scripts", make_rows(inv)}});
    if (intra != QLatin1String("-"))
        snapshot.push_back(Json{{"tab_name", "Script 2"}, {"scripts", make_rows(intra)}});
    return snapshot;
}

// These line builders must match the engine's wording letter for letter, since whole strings are
// compared. Signals are given as the engine reports them, trimmed and in capitals: a row with " b
// " is expected as 'B'.
QString init_line(const QString& name, const QString& curr) {
    return QStringLiteral("AUTO-INIT [%1]: First Signal '%2' recorded. No Trade.").arg(name, curr);
}
QString trade_line(const QString& name, const QString& prev, const QString& curr,
                   const QString& action) {
    return QStringLiteral("AUTO-TRADE [%1]: Signal Change '%2' -> '%3'. Action: %4")
        .arg(name, prev, curr, action);
}
QString skip_line(const QString& name, const QString& curr) {
    return QStringLiteral("AUTO-SKIP [%1]: Signal changed to '%2' but no valid BUY/SELL found.")
        .arg(name, curr);
}
// Must have the same layout as the text the Rig's order hook builds. The name is "N" plus the
// code, as make_rows sets it, and the exchange is NSE because the rows' "NC" is mapped for
// ANGELONE.
QString order(const QString& trans, const QString& code, const QString& qty, const QString& src) {
    return QStringLiteral("ORDER %1 %2 N%2 qty=%3 exch=NSE src=%4").arg(trans, code, qty, src);
}
const QString save = QStringLiteral("SAVE");

// One strategy entry in stored form, switched on, without outer braces, so that two can be joined
// by a comma under one code. An empty prev means that no signal has been recorded yet.
QString armed(const QString& key, const QString& prev, const QString& qty = "1") {
    return QStringLiteral(R"("%1": {"active": true, "qty": "%2", "prev_signal": "%3"})")
        .arg(key, qty, prev);
}

// The engine over state of its own, a settable clock and a record of what it did.
class Rig {
public:
    // Declared before the engine because members are built in this order and the engine is given
    // both. Tests change state directly between ticks and the engine works on the changed values.
    AutoTradeState state;
    LastTradeTimes times;
    // The engine's clock, read through a hook. A scenario sets it before each tick; other tests
    // leave it at this value.
    double now = 1000.0;
    QStringList events;
    QString inv_strategy = QStringLiteral("DIR2");
    QString intra_strategy = QStringLiteral("DIR2");

    // The hooks use log_ and seen_, which are declared further down and so built after the engine.
    // No hook may run before the Rig's members are complete.
    AutoTradeEngine engine{
        state, times,
        AutoTradeEngine::Hooks{[this] { return now; },
                               [this](OrderTask t) {
                                   // Lines logged before the hook was called are collected first,
                                   // so events keeps the true order: the AUTO-TRADE line, then the
                                   // ORDER, then the SAVE.
                                   take_log();
                                   events << QStringLiteral("ORDER %1 %2 %3 qty=%4 "
                                                            "exch=%5 src=%6")
                                                 .arg(t.trans_type, t.code, t.name, t.qty, t.exch,
                                                      t.src);
                               },
                               [this] {
                                   take_log();
                                   events << save;
                               },
                               [this](const OrderTask& t, const QString&) {
                                   // The reason passed as second argument is left out of the
                                   // event. Its wording is checked through the AUTO-REFUSED log
                                   // line, which is expected just before this one.
                                   take_log();
                                   events
                                       << QStringLiteral("REFUSED %1 %2").arg(t.trans_type, t.code);
                               }}};

    // Outside a confirmed session the engine is expected to make no entries and queue no orders,
    // so the Rig starts confirmed. Scenarios about the session turn this off with "session:off".
    Rig() { engine.set_session_confirmed(true); }

    // Runs one refresh with the strategies now chosen. The broker is fixed to ANGELONE, which
    // decides how exchange codes are shown and sent.
    SignalLists tick(const Json& snapshot) {
        SignalLists lists =
            engine.process_investment_data(snapshot, inv_strategy, intra_strategy, "ANGELONE");
        // Picks up lines logged after the last hook call, or in a tick that calls no hook, such as
        // a lone AUTO-SKIP. Without this they would turn up in the next tick's events.
        take_log();
        return lists;
    }

    // Moves new AUTO- lines from the captured log to events. seen_ advances past other lines too,
    // so a line is looked at once however often this is called within a tick.
    void take_log() {
        const auto lines = log_.lines();
        for (; seen_ < lines.size(); ++seen_)
            if (QString::fromStdString(lines[seen_]).startsWith("AUTO-"))
                events << QString::fromStdString(lines[seen_]);
    }

private:
    LogCapture log_;
    size_t seen_ = 0;
};

} // namespace

// Makes the tick list usable as a column type in addColumn and QFETCH. The macro has to stand
// outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(Ticks)

class TestSignalEngine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots as tests and finds a table by its name: the test's name plus
    // "_data". Renaming one of a pair without the other cuts the test off from its rows.
    void scenarios_data();
    void scenarios();
    void display_rows_data();
    void display_rows();
    void rows_read_alike_in_any_member_order();
    void snapshot_shapes_data();
    void snapshot_shapes();
    void value_texts_data();
    void value_texts();
    void exchange_mapping_data();
    void exchange_mapping();
    void colors_data();
    void colors();
    void stored_state_data();
    void stored_state();
    void quantity_texts_data();
    void quantity_texts();
    void journal_orders_restore_entries_data();
    void journal_orders_restore_entries();
};

void TestSignalEngine::scenarios_data() {
    QTest::addColumn<QString>("stored"); // the `auto_trade` map at the start
    QTest::addColumn<Ticks>("ticks");
    QTest::addColumn<QString>("final_state"); // entries of code 7 at the end, stored form

    const QString inv2 = "INV_DIR2";
    // The empty text at 1000 is not taken as a first signal; BUY at 1001 is. SELL trades at 1003,
    // only 2 s later, which shows that recording a first signal does not start the 10 s wait that
    // a trade starts.
    QTest::newRow("first signal is recorded, not traded")
        << QString("{\"7\": {%1}}").arg(armed(inv2, ""))
        << Ticks{{1000, "7=", "-", "", {}},
                 {1001, "7=BUY", "-", "", {init_line("N7", "BUY"), save}},
                 {1002, "7=BUY", "-", "", {}},
                 {1003,
                  "7=SELL",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // A lone B counts as BUY for the action, but the entry keeps the text "B" as it came, not the
    // action.
    QTest::newRow("SELL to B buys")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7=B",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "B", "BUY"), order("BUY", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "B"}})");

    // The signal is trimmed and put in capitals before it is compared, logged and stored, so " b "
    // ends up as "B" in all three places.
    QTest::newRow("lower-case b with blanks buys")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7= b ",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "B", "BUY"), order("BUY", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "B"}})");

    QTest::newRow("BUY to S sells")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000,
                  "7=S",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "S", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "S"}})");

    // "  buy ", "BUY" and " Buy" are one signal after trimming and capitals, so the second and
    // third ticks are not changes. Comparing the raw texts would make them look like new signals.
    QTest::newRow("lower-case buy with blanks counts as BUY")
        << QString("{\"7\": {%1}}").arg(armed(inv2, ""))
        << Ticks{{1000, "7=  buy ", "-", "", {init_line("N7", "BUY"), save}},
                 {1001, "7=BUY", "-", "", {}},
                 {1002, "7= Buy", "-", "", {}},
                 {1003,
                  "7=sell",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // BUY is looked for ahead of SELL, wherever it stands in the text. The change itself is found
    // by comparing whole texts, and the whole text "SELL>BUY" is stored.
    QTest::newRow("BUY and SELL in one text buys")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7=SELL>BUY",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "SELL>BUY", "BUY"), order("BUY", "7", "1", inv2),
                   save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL>BUY"}})");

    // An unusable signal is not stored, so EXIT differs from the kept BUY at each tick and is
    // logged again, without a save. The return to BUY at 1001 is therefore no change, and SELL at
    // 1003 trades from BUY.
    QTest::newRow("neither word: AUTO-SKIP every tick, prev kept")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=EXIT", "-", "", {skip_line("N7", "EXIT")}},
                 {1000.5, "7=EXIT", "-", "", {skip_line("N7", "EXIT")}},
                 {1001, "7=BUY", "-", "", {}},
                 {1002, "7=exit", "-", "", {skip_line("N7", "EXIT")}},
                 {1003,
                  "7=SELL",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // A blank cell is treated as no information. If it were stored as the signal, the BUY that
    // follows would be recorded as a first signal, with an AUTO-INIT line and a save.
    QTest::newRow("empty signal changes nothing")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=", "-", "", {}},
                 {1001, "7=  ", "-", "", {}},
                 {1002, "7=BUY", "-", "", {}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "BUY"}})");

    // The wait must be more than 10 s. After the trade at 1000, SELL is held at 1004 and at 1010,
    // where the difference is exactly 10, and goes out at 1010.5. The stored signal stays BUY
    // meanwhile, which is why the change is still seen later.
    QTest::newRow("change within 10 s waits, then trades beyond 10 s")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7=BUY",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "1", inv2), save}},
                 {1004, "7=SELL", "-", "", {}},
                 {1010, "7=SELL", "-", "", {}}, // exactly 10.0 s: still held
                 {1010.5,
                  "7=SELL",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // Nothing is remembered about a held change; each tick compares the row with the stored
    // signal. SELL at 1004 is held and BUY from 1008 equals the stored BUY, so 1011 sends nothing
    // although the wait is over. At 1012 SELL trades at once.
    QTest::newRow("pending change dropped when the signal returns")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7=BUY",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "1", inv2), save}},
                 {1004, "7=SELL", "-", "", {}},
                 {1008, "7=BUY", "-", "", {}},
                 {1011, "7=BUY", "-", "", {}},
                 {1012,
                  "7=SELL",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // The wait is kept per script code, not per strategy. Investment is handled first and trades
    // at 1000, so the Intraday entry of the same code keeps its SELL at 1005 and trades at
    // 1010.25, with its own quantity 3.
    QTest::newRow("guard shared by Investment and Intraday")
        << QString("{\"7\": {%1, %2}}").arg(armed(inv2, "SELL"), armed("INTRA_DIR2", "SELL", "3"))
        << Ticks{{1000,
                  "7=BUY",
                  "7=BUY",
                  "",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "1", inv2), save}},
                 {1005, "7=BUY", "7=BUY", "", {}},
                 {1010.25,
                  "7=BUY",
                  "7=BUY",
                  "",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "3", "INTRA_DIR2"),
                   save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "BUY"}, )"
                   R"("INTRA_DIR2": {"active": true, "qty": "3", "prev_signal": "BUY"}})");

    // Both codes trade in the same tick, zero seconds apart, so one code's trade does not hold
    // another's. Each order is followed by its own save, before the next row is handled.
    QTest::newRow("other codes have their own guard")
        << QString("{\"7\": {%1}, \"8\": {%1}}").arg(armed(inv2, "SELL"))
        << Ticks{{1000,
                  "7=BUY;8=BUY",
                  "-",
                  "",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "1", inv2), save,
                   trade_line("N8", "SELL", "BUY", "BUY"), order("BUY", "8", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "BUY"}})");

    // While switched off the entry is not touched: its signal stays BUY through SELL and EXIT,
    // with no AUTO-SKIP line. Once on again, SELL is compared with that old BUY and trades at
    // once.
    QTest::newRow("switched off freezes; switched on trades the difference")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=SELL", "-", "off:7:INV_DIR2", {}},
                 {1001, "7=EXIT", "-", "", {}},
                 {1002,
                  "7=SELL",
                  "-",
                  "on:7:INV_DIR2",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // Seeing a row creates an inactive entry with quantity 1 and no signal, and this alone causes
    // no save. The ticks are 20 s apart, so it is the switch and not the wait that stops a trade.
    QTest::newRow("never switched on: entry made, nothing else")
        << QString() << Ticks{{1000, "7=BUY", "-", "", {}}, {1020, "7=SELL", "-", "", {}}}
        << QString(R"({"INV_DIR2": {"active": false, "qty": "1", "prev_signal": ""}})");

    // The BUY seen while the entry was off was not stored, so after switching on it counts as a
    // first signal and is recorded without an order.
    QTest::newRow("switched on during BUY: AUTO-INIT, the next change trades")
        << QString()
        << Ticks{{1000, "7=BUY", "-", "", {}},
                 {1001, "7=BUY", "-", "on:7:INV_DIR2", {init_line("N7", "BUY"), save}},
                 {1002,
                  "7=SELL",
                  "-",
                  "",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // Each strategy has an entry of its own. Choosing DIR3 creates INV_DIR3, switched off, and
    // leaves INV_DIR2 at BUY; going back to DIR2 compares that column's SELL with the old BUY and
    // trades.
    QTest::newRow("strategy switched away and back")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=SELL|SELL", "-", "inv:DIR3", {}},
                 {1001, "7=SELL|BUY", "-", "", {}},
                 {1002,
                  "7=SELL|BUY",
                  "-",
                  "inv:DIR2",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}, )"
                   R"("INV_DIR3": {"active": false, "qty": "1", "prev_signal": ""}})");

    // Two rows of one code with different signals: only the first row drives the entry, so
    // one change gives one order and the entry never flips between them.
    const QString dup_line = QStringLiteral("AUTO-DUPLICATE [N7]: Script code 7 is listed more "
                                            "than once in Script 1; only its first row trades.");
    // The ticks are 11 s apart, beyond the 10 s wait, so an engine that let both rows drive the
    // entry would have room to trade. The notice is repeated at each tick that has the duplicate.
    QTest::newRow("duplicate code: the later row never trades")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=BUY;7=SELL", "-", "", {dup_line}},
                 {1011, "7=BUY;7=SELL", "-", "", {dup_line}},
                 {1022, "7=BUY;7=SELL", "-", "", {dup_line}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "BUY"}})");
    // The notice comes before the trade of the first row. The third tick lists the code three
    // times and still expects one notice, so it is given per code and tick, not per extra row.
    QTest::newRow("duplicate code: the first row's change trades once")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000,
                  "7=SELL;7=BUY",
                  "-",
                  "",
                  {dup_line, trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2),
                   save}},
                 {1011, "7=SELL;7=BUY", "-", "", {dup_line}},
                 {1022, "7=SELL;7=BUY;7=SELL", "-", "", {dup_line}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");

    // Nothing changes and nothing is queued outside a confirmed session; a change seen then
    // trades at the first tick after the confirmation.
    QTest::newRow("session: change before confirmation trades at the first confirmed tick")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY"))
        << Ticks{{1000, "7=SELL", "-", "session:off", {}},
                 {1020, "7=SELL", "-", "", {}},
                 {1021,
                  "7=SELL",
                  "-",
                  "session:on",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "1", inv2), save}},
                 {1040, "7=BUY", "-", "session:off", {}},
                 {1060, "7=EXIT", "-", "", {}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "SELL"}})");
    // BUY seen before the confirmation leaves the stored signal empty. At the first confirmed tick
    // it is a first signal, so it is recorded and not traded.
    QTest::newRow("session: no first signal recorded before confirmation")
        << QString("{\"7\": {%1}}").arg(armed(inv2, ""))
        << Ticks{{1000, "7=BUY", "-", "session:off", {}},
                 {1001, "7=BUY", "-", "session:on", {init_line("N7", "BUY"), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "1", "prev_signal": "BUY"}})");
    // With no entry for code 7, looking the code up in the state's JSON gives null, hence the
    // expected text "null" rather than an empty map.
    QTest::newRow("session: no entry made before confirmation")
        << QString() << Ticks{{1000, "7=BUY", "-", "session:off", {}}} << QString("null");

    // A quantity that is not a positive whole number is refused once; the change counts as
    // acted on, and the guard stays open since no order went out.
    QTest::newRow("quantity refused: reported once, next change trades")
        << QString("{\"7\": {%1}}").arg(armed(inv2, "BUY", "1e3"))
        << Ticks{{1000,
                  "7=SELL",
                  "-",
                  "",
                  {"AUTO-REFUSED [N7]: Signal Change 'BUY' -> 'SELL'. Action: SELL not queued: "
                   "Quantity '1e3' is not a positive whole number.",
                   "REFUSED SELL 7", save}},
                 {1001, "7=SELL", "-", "", {}},
                 {1002,
                  "7=BUY",
                  "-",
                  "qty:7:INV_DIR2:5.0",
                  {trade_line("N7", "SELL", "BUY", "BUY"), order("BUY", "7", "5", inv2), save}}}
        << QString(R"({"INV_DIR2": {"active": true, "qty": "5.0", "prev_signal": "BUY"}})");

    // The stored signal survives a restart but the trade times start empty, so no wait applies and
    // the first tick trades. It also covers a snapshot without the Investment tab and the DIR3
    // column of Intraday.
    QTest::newRow("restart: stored active entry trades at the first tick")
        << QString("{\"7\": {%1}}").arg(armed("INTRA_DIR3", "BUY", "25"))
        << Ticks{{1000,
                  "-",
                  "7=BUY|SELL",
                  "intra:DIR3",
                  {trade_line("N7", "BUY", "SELL", "SELL"), order("SELL", "7", "25", "INTRA_DIR3"),
                   save}}}
        << QString(R"({"INTRA_DIR3": {"active": true, "qty": "25", "prev_signal": "SELL"}})");
}

// Replays one scenario. The order within a tick matters: changes first, then the clock, then
// clearing the events, so that what is compared belongs to this tick.
void TestSignalEngine::scenarios() {
    QFETCH(QString, stored);
    QFETCH(Ticks, ticks);
    QFETCH(QString, final_state);

    Rig rig;
    if (!stored.isEmpty())
        rig.state = AutoTradeState::from_json(*parse_json(to_std(stored)));
    for (const Tick& tick : ticks) {
        // Besides the words listed at Tick::before, "session:on", "session:off" and
        // "qty:CODE:KEY:TEXT" are taken. Blanks separate changes and colons separate parts, so
        // neither can occur inside a value. An unknown word falls to the last branch and sets the
        // Intraday strategy.
        for (const QString& change : tick.before.split(' ', Qt::SkipEmptyParts)) {
            const QStringList p = change.split(':');
            // ensure creates the entry if the code has none yet, so a change may also come before
            // the first tick that shows the row.
            if (p[0] == "on" || p[0] == "off")
                rig.state.ensure(p[1], p[2]).active = p[0] == "on";
            else if (p[0] == "session")
                rig.engine.set_session_confirmed(p[1] == "on");
            else if (p[0] == "qty")
                rig.state.ensure(p[1], p[2]).qty = p[3];
            else if (p[0] == "inv")
                rig.inv_strategy = p[1];
            else
                rig.intra_strategy = p[1];
        }
        rig.now = tick.t;
        rig.events.clear();
        rig.tick(make_snapshot(tick.inv, tick.intra));
        // A mismatch leaves the test function at once, so later ticks of the scenario are not run.
        QCOMPARE(rig.events, tick.expect);
    }
    // A signal taken during the scenario carries the time it was taken.
    Json entries = rig.state.to_json()["7"];
    // When the code has no entry, entries is null and the loop runs zero times. Otherwise entry
    // refers into entries, so erasing signal_time here changes the text compared below.
    for (auto& [key, entry] : entries.items()) {
        // A time without a signal would be a fault in the stored form. The time itself is removed
        // afterwards because the final_state texts do not carry it.
        QVERIFY(!entry.contains("signal_time") || !entry["prev_signal"].get<std::string>().empty());
        entry.erase("signal_time");
    }
    // The texts are compared, so the order of entries and of their members counts, not just the
    // values.
    QCOMPARE(QString::fromStdString(to_wire_text(entries)), final_state);
}

void TestSignalEngine::display_rows_data() {
    QTest::addColumn<QString>("list"); // "inv" or "intra"
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("stored");
    // exch|script|code|ltp|signal|count|entry|exit|pl|qty|btn|style|key|background|text colour
    QTest::addColumn<QString>("shown");

    // The plain and the "_3" fields hold different values, so reading the wrong set shows up in
    // the result. Numbers, numbers held as text, blanks and an empty text are mixed on purpose.
    const QString full =
        R"({"SCRIPT CODE": " 3045 ", "SCRIPT NAME": " SBIN ", "EXCHANGE": " nc ", "LTP": 812.35,
            "DIR2": " buy ", "DIR3": "SELL", "TRADE COUNT": 4, "TRADE COUNT_3": "7",
            "ENTRY PRICE": "800", "ENTRY PRICE_3": 790.0, "EXIT PRICE": "", "EXIT PRICE_3": "805.5",
            "DIR2 P/L": -12.5, "DIR3 P/L": "15.50", "DIR3_BG": "#FFFFFF80"})";
    // Code, name and exchange lose their outer blanks, while the signal cell is shown as it came,
    // " buy ". There is no DIR2_BG here, so the background comes from the signal: green with white
    // text.
    QTest::newRow("Investment DIR2")
        << "inv"
        << "DIR2" << full << ""
        << "NSE|SBIN|3045|812.35| buy |4|800||-12.5|1|Add|background-color: "
           "#444|INV_DIR2|#008000|#ffffff";
    // The number 790.0 is shown as "790", but "15.50" is already text and keeps its last zero.
    // DIR3_BG gives an opaque white background, so the text turns black.
    QTest::newRow("Investment DIR3 reads the _3 fields")
        << "inv"
        << "DIR3" << full << ""
        << "NSE|SBIN|3045|812.35|SELL|7|790|805.5|15.50|1|Add|background-color: "
           "#444|INV_DIR3|#ffffff|#000000";
    // The strategy name is compared exactly. "dir3" is not DIR3, so the DIR2 fields and the key
    // INV_DIR2 are used.
    QTest::newRow("Investment takes DIR2 for anything but DIR3")
        << "inv"
        << "dir3" << full << ""
        << "NSE|SBIN|3045|812.35| buy |4|800||-12.5|1|Add|background-color: "
           "#444|INV_DIR2|#008000|#ffffff";
    // The stored signal equals the row's SELL, so the tick causes no trade and the test can ask
    // for an empty event list. The active entry supplies the quantity, the button text and its
    // green style.
    QTest::newRow("Intraday DIR3, active entry with its quantity")
        << "intra"
        << "DIR3" << full
        << R"({"3045": {"INTRA_DIR3": {"active": true, "qty": "25", "prev_signal": "SELL"}}})"
        << "NSE|SBIN|3045|812.35|SELL|7|790|805.5|15.50|25|Active|background-color: "
           "#2E7D32|INTRA_DIR3|#ffffff|#000000";
    // A missing LTP or TRADE COUNT shows 0, other missing fields show blank, and a numeric code is
    // read as text. With neither a colour nor a signal the background is transparent.
    QTest::newRow("missing fields take their fallbacks")
        << "inv"
        << "DIR2"
        << R"({"SCRIPT CODE": 3045})"
        << ""
        << "||3045|0||0||||1|Add|background-color: #444|INV_DIR2|transparent|#ffffff";
    // A member that is present but null does not take the fallback: LTP and TRADE COUNT show blank
    // here, not 0 as when they are missing. Lists, records and booleans show blank as well.
    QTest::newRow("null and non-text values show blank")
        << "inv"
        << "DIR2"
        << R"({"SCRIPT CODE": "9", "SCRIPT NAME": null, "EXCHANGE": ["NSE"], "LTP": null,
               "DIR2": true, "TRADE COUNT": null, "ENTRY PRICE": {"a": 1}, "DIR2 P/L": false})"
        << ""
        << "||9|||||||1|Add|background-color: #444|INV_DIR2|transparent|#ffffff";
}

void TestSignalEngine::display_rows() {
    QFETCH(QString, list);
    QFETCH(QString, strategy);
    QFETCH(QString, row);
    QFETCH(QString, stored);
    QFETCH(QString, shown);

    Rig rig;
    if (!stored.isEmpty())
        rig.state = AutoTradeState::from_json(*parse_json(to_std(stored)));
    (list == "inv" ? rig.inv_strategy : rig.intra_strategy) = strategy;
    Json snapshot = Json::array();
    snapshot.push_back(Json{{"tab_name", list == "inv" ? "Script 1" : "Script 2"},
                            {"scripts", Json::array({*parse_json(to_std(row))})}});
    const SignalLists lists = rig.tick(snapshot);
    const auto& rows = list == "inv" ? lists.investment : lists.intraday;
    // Checked before rows[0] is used, since indexing an empty list would be undefined.
    QCOMPARE(int(rows.size()), 1);
    const SignalDisplayRow& d = rows[0];
    // The order must match the column list given above "shown" in the data function.
    const QStringList texts{d.text_exch,  d.text_script, d.script_code,  d.text_ltp, d.text_signal,
                            d.text_count, d.text_entry,  d.text_exit,    d.text_pl,  d.text_qty,
                            d.btn_text,   d.btn_style,   d.strategy_name};
    // QColor::name() leaves out the alpha, so a transparent colour would print as "#000000", just
    // like opaque black. The word keeps the two apart.
    auto name = [](const QColor& c) { return c.alpha() == 0 ? QString("transparent") : c.name(); };
    QCOMPARE(texts.join('|') + '|' + name(d.signal_bg_color) + '|' + name(d.signal_text_color),
             shown);
    QVERIFY(rig.events.isEmpty()); // no row here changes an armed entry's signal
}

// Rows of one list are read remembering where the previous row had each member: a row whose
// members come in another order, or are missing, must read exactly as it does alone.
void TestSignalEngine::rows_read_alike_in_any_member_order() {
    const Json full = *parse_json(
        R"({"SCRIPT CODE": "3045", "SCRIPT NAME": "SBIN", "EXCHANGE": "nc", "LTP": 812.35,
            "DIR3": "SELL", "TRADE COUNT_3": "7", "ENTRY PRICE_3": 790.0,
            "EXIT PRICE_3": "805.5", "DIR3 P/L": "15.50", "DIR3_BG": "#FFFFFF80"})");
    // Each step puts one member in front and appends those gathered so far, so the last member
    // ends up first. This works because Json keeps members in the order they were added.
    Json reversed = Json::object();
    for (auto it = full.items().begin(); it != full.items().end(); ++it) {
        Json front = Json::object();
        front[it.key()] = it.value();
        front.update(reversed);
        reversed = front;
    }
    // Assigning to an existing member keeps its place, so the order stays reversed. Each row gets
    // a code of its own so that no two rows share an entry.
    reversed["SCRIPT CODE"] = "11";
    reversed["LTP"] = 5;
    // Starts with an unknown member and DIR3. The update replaces "BUY" with the full row's "SELL"
    // but leaves DIR3 in second place, so members stand at other positions than in the full row.
    Json shifted = Json{{"EXTRA", 1}, {"DIR3", "BUY"}};
    shifted.update(full);
    shifted["SCRIPT CODE"] = "12";
    // Most members are missing, so a value left over from the row before would show up here.
    // DIR3_BG is present but empty.
    const Json sparse = Json{{"SCRIPT NAME", "X"}, {"SCRIPT CODE", "13"}, {"DIR3_BG", ""}};
    // The full order once more, right after the sparse row, to show that positions learned from a
    // short row do not spoil the next one.
    Json again = full;
    again["SCRIPT CODE"] = "14";
    const Json rows = Json::array({full, reversed, shifted, sparse, again});

    auto texts = [](const SignalDisplayRow& d) {
        return QStringList{d.text_exch,
                           d.text_script,
                           d.script_code,
                           d.text_ltp,
                           d.text_signal,
                           d.text_count,
                           d.text_entry,
                           d.text_exit,
                           d.text_pl,
                           d.signal_bg_color.name(QColor::HexArgb),
                           d.signal_text_color.name(QColor::HexArgb)}
            .join('|');
    };
    // Uses a new Rig for each list, so that entries made while reading one list cannot influence
    // the next.
    auto tick = [](const Json& list) {
        Rig rig;
        rig.inv_strategy = "DIR3";
        Json snapshot = Json::array();
        snapshot.push_back(Json{{"tab_name", "Script 1"}, {"scripts", list}});
        return rig.tick(snapshot).investment;
    };
    const std::vector<SignalDisplayRow> together = tick(rows);
    QCOMPARE(together.size(), rows.size());
    // Each row is read once within the list and once alone, where there is no previous row to
    // learn from; the two must agree in texts and in colours with alpha.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<SignalDisplayRow> alone = tick(Json::array({rows[i]}));
        QCOMPARE(alone.size(), std::size_t(1));
        QCOMPARE(texts(together[i]), texts(alone[0]));
    }
    // Fixed values as well, since a row read wrongly in the same way both times would pass the
    // comparison above.
    QCOMPARE(texts(together[1]).section('|', 0, 4), QString("NSE|SBIN|11|5|SELL"));
    // The sparse row gets the fallbacks, 0 for LTP and count and blank for exchange and signal,
    // rather than values of the row before it.
    QCOMPARE(texts(together[3]).section('|', 0, 5), QString("|X|13|0||0"));
}

void TestSignalEngine::snapshot_shapes_data() {
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<QString>("inv_codes");
    QTest::addColumn<QString>("intra_codes");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QString>("entries"); // codes given an entry, in order

    // The Intraday tab stands first in the snapshot, yet the entries come as 1, 3, 2: Investment
    // is handled before Intraday, and the state keeps codes in the order they were added.
    QTest::newRow("both lists, other tabs ignored")
        << R"([{"tab_name": "Script 3", "scripts": [{"SCRIPT CODE": "9"}]},
              {"tab_name": "Script 2", "scripts": [{"SCRIPT CODE": "2"}]},
              {"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "1"}, {"SCRIPT CODE": "3"}]}])"
        << "1,3"
        << "2" << 0 << "1,3,2";
    QTest::newRow("no Intraday tab empties that list only")
        << R"([{"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "1"}]}])"
        << "1"
        << "" << 0 << "1";
    // Neither other case nor a trailing blank is accepted. Such tabs are just other tabs, so they
    // do not count as skipped.
    QTest::newRow("tab names match exactly")
        << R"([{"tab_name": "script 1", "scripts": [{"SCRIPT CODE": "1"}]},
              {"tab_name": "Script 1 ", "scripts": [{"SCRIPT CODE": "2"}]}])"
        << ""
        << "" << 0 << "";
    // The second tab of the same name is ignored whole: code 2 gets no row and no entry, and
    // nothing is counted as skipped.
    QTest::newRow("the first matching tab is used")
        << R"([{"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "1"}]},
              {"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "2"}]}])"
        << "1"
        << "" << 0 << "1";
    // A row without a usable code is left out but is not malformed, so skipped stays 0. " 5 " is
    // trimmed, and both the row and its entry use "5".
    QTest::newRow("blank, null and missing codes are left out without an entry")
        << R"([{"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "  "}, {"SCRIPT CODE": null},
              {"SCRIPT NAME": "X"}, {"SCRIPT CODE": {"x": 1}}, {"SCRIPT CODE": " 5 "}]}])"
        << "5"
        << "" << 0 << "5";
    // One number covers both levels, tabs and rows. The good row 4 still gets through beside its
    // broken neighbours, while a "scripts" that is a record instead of a list gives no rows, so
    // code 5 appears nowhere.
    QTest::newRow("malformed tabs and rows are skipped and counted")
        << R"([7, null, {"tab_name": 1},
              {"tab_name": "Script 1", "scripts": [1, "row", null, [], {"SCRIPT CODE": "4"}]},
              {"tab_name": "Script 2", "scripts": {"SCRIPT CODE": "5"}}])"
        << "4"
        << "" << 7 << "4";
    // A wanted tab that lacks its list is counted as skipped, unlike a tab that is absent from the
    // snapshot.
    QTest::newRow("a tab without scripts") << R"([{"tab_name": "Script 1"}])"
                                           << ""
                                           << "" << 1 << "";
    // The outermost value must be a list. A single tab on its own gives empty lists and a count of
    // 0, even though its members look right.
    QTest::newRow("not a list at all") << R"({"tab_name": "Script 1", "scripts": []})"
                                       << ""
                                       << "" << 0 << "";
}

void TestSignalEngine::snapshot_shapes() {
    QFETCH(QString, snapshot);
    QFETCH(QString, inv_codes);
    QFETCH(QString, intra_codes);
    QFETCH(int, skipped);
    QFETCH(QString, entries);

    Rig rig;
    const SignalLists lists = rig.tick(*parse_json(to_std(snapshot)));
    auto codes = [](const std::vector<SignalDisplayRow>& rows) {
        QStringList c;
        for (const auto& r : rows)
            c << r.script_code;
        return c.join(',');
    };
    QCOMPARE(codes(lists.investment), inv_codes);
    QCOMPARE(codes(lists.intraday), intra_codes);
    QCOMPARE(lists.skipped, skipped);
    // Collected in the state's own order, which is what lets the table check the order in which
    // entries were made.
    QStringList made;
    for (const auto& [code, strategies] : rig.state.scripts())
        made << code;
    QCOMPARE(made.join(','), entries);
}

void TestSignalEngine::value_texts_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("text unchanged") << R"(" Buy ")"
                                    << " Buy ";
    QTest::newRow("integer") << "3045"
                             << "3045";
    QTest::newRow("negative") << "-12"
                              << "-12";
    // The largest unsigned 64-bit number. Going through a signed integer or a double would change
    // its digits.
    QTest::newRow("large unsigned") << "18446744073709551615"
                                    << "18446744073709551615";
    QTest::newRow("fraction") << "812.35"
                              << "812.35";
    // A whole value loses its ".0", so a price of 2450.0 reads like the integer 2450.
    QTest::newRow("whole double") << "2450.0"
                                  << "2450";
    // Small and large numbers are written out in plain digits; the exponent form must not reach a
    // cell.
    QTest::newRow("small double, no exponent") << "1e-05"
                                               << "0.00001";
    QTest::newRow("large double, no exponent") << "1.5e16"
                                               << "15000000000000000";
    QTest::newRow("negative fraction") << "-0.5"
                                       << "-0.5";
    // From here on the values are neither text nor number. They give an empty text, not words such
    // as "null" or "true".
    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("boolean") << "true"
                             << "";
    QTest::newRow("list") << R"(["BUY"])"
                          << "";
    QTest::newRow("record") << R"({"s": "BUY"})"
                            << "";
}

void TestSignalEngine::value_texts() {
    QFETCH(QString, json);
    QFETCH(QString, text);
    QCOMPARE(value_text(*parse_json(to_std(json))), text);
}

void TestSignalEngine::exchange_mapping_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("mapped");
    // Each line holds broker, value and expected result. ANGELONE turns short codes into long
    // names and SHAREKHAN does the reverse; two short codes may share a name, as MX and MC both
    // give MCX, which goes back to MX. Values without a mapping are still trimmed and put in
    // capitals, as with "cds". Broker names are matched by case, so "angelone" maps nothing.
    const char* rows[][3] = {
        {"ANGELONE", "NC", "NSE"},  {"ANGELONE", " bc ", "BSE"}, {"ANGELONE", "FO", "NFO"},
        {"ANGELONE", "nf", "NFO"},  {"ANGELONE", "MX", "MCX"},   {"ANGELONE", "MC", "MCX"},
        {"ANGELONE", "CD", "CD"},   {"ANGELONE", "nse", "NSE"},  {"SHAREKHAN", "NSE", "NC"},
        {"SHAREKHAN", "bse", "BC"}, {"SHAREKHAN", " NFO", "FO"}, {"SHAREKHAN", "MCX", "MX"},
        {"SHAREKHAN", "NC", "NC"},  {"SHAREKHAN", "cds", "CDS"}, {"None", "nc", "NC"},
        {"None", " nse ", "NSE"},   {"angelone", "NC", "NC"},    {"", "", ""},
    };
    // The row name is built from broker and raw value, so a failure names the pair that went
    // wrong.
    for (const auto& r : rows)
        QTest::addRow("%s %s", r[0], r[1]) << r[0] << r[1] << r[2];
}

void TestSignalEngine::exchange_mapping() {
    QFETCH(QString, broker);
    QFETCH(QString, value);
    QFETCH(QString, mapped);
    QCOMPARE(map_exchange(value, broker), mapped);
}

void TestSignalEngine::colors_data() {
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("background"); // #AARRGGBB
    QTest::addColumn<QString>("text");

    const QString white = "#ffffffff", black = "#ff000000";
    // The digits are read as RRGGBBAA and the last two are dropped. QColor alone would take the
    // first two of eight digits as alpha and read this as the colour FFFF80.
    QTest::newRow("alpha dropped: opaque white, black text") << "#FFFFFF80"
                                                             << "SELL"
                                                             << "#ffffffff" << black;
    // This value counts as no colour given, so the signal decides: BUY makes the cell green.
    // Dropping the alpha alone would have made it black.
    QTest::newRow("#00000000 is no colour") << "#00000000"
                                            << "BUY"
                                            << "#ff008000" << white;
    QTest::newRow("colour names do not parse") << "red"
                                               << "sell"
                                               << "#ffff0000" << white;
    // The "#" is optional. The lightness of 4caf50 is (175 + 76) / 2, about 125, so the text stays
    // white.
    QTest::newRow("missing #") << "4CAF50"
                               << ""
                               << "#ff4caf50" << white;
    QTest::newRow("3 digits") << " #fff "
                              << ""
                              << "#ffffffff" << black;
    QTest::newRow("6 digits, dark") << "#202020"
                                    << "BUY"
                                    << "#ff202020" << white;
    // Nine and twelve digits are QColor's forms with three and four digits per channel. They carry
    // no alpha, so nothing is cut off.
    QTest::newRow("9 digits") << "#fffffffff"
                              << ""
                              << "#ffffffff" << black;
    QTest::newRow("12 digits") << "#000000000000"
                               << ""
                               << "#ff000000" << white;
    // Compare with "#00000000" above: a zero alpha alone does not make a value count as missing.
    // The red is kept and made opaque.
    QTest::newRow("red at zero alpha is opaque red") << "FF000000"
                                                     << ""
                                                     << "#ffff0000" << white;
    // Together with the next row this fixes the limit: lightness 128 keeps white text and 129
    // gives black.
    QTest::newRow("lightness 128 keeps white text") << "#808080"
                                                    << ""
                                                    << "#ff808080" << white;
    QTest::newRow("lightness 129 turns it black") << "#818181"
                                                  << ""
                                                  << "#ff818181" << black;
    // The colour text does not parse and the signal "x" has no colour of its own, so the cell
    // stays transparent with white text.
    QTest::newRow("4 digits do not parse") << "#abcd"
                                           << "x"
                                           << "#00000000" << white;
    QTest::newRow("not hex") << "#GGGGGG"
                             << "SELL"
                             << "#ffff0000" << white;
    // BUY wins over SELL, as it does when the engine picks the action for a text that holds both.
    QTest::newRow("BUY and SELL is green") << ""
                                           << "SELL BUY"
                                           << "#ff008000" << white;
    // The engine buys on a lone B, but the cell colour needs the whole word, so the cell stays
    // transparent.
    QTest::newRow("B alone is not coloured") << ""
                                             << "B"
                                             << "#00000000" << white;
    QTest::newRow("empty signal") << ""
                                  << ""
                                  << "#00000000" << white;
}

void TestSignalEngine::colors() {
    QFETCH(QString, color);
    QFETCH(QString, signal);
    QFETCH(QString, background);
    QFETCH(QString, text);
    const SignalColors c = signal_cell_colors(color, signal);
    // HexArgb includes the alpha, so transparent and opaque black read differently here.
    QCOMPARE(c.background.name(QColor::HexArgb), background);
    QCOMPARE(c.text.name(QColor::HexArgb), text);
}

void TestSignalEngine::stored_state_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    // A script with no entries and an empty quantity are both kept. The defaults are for missing
    // or wrongly typed fields, not for empty ones.
    QTest::newRow("kept as stored")
        << R"({"1": {"INV_DIR2": {"active": true, "qty": "5", "prev_signal": "BUY"}, "INTRA_DIR3": {"active": false, "qty": "", "prev_signal": ""}}, "2": {}})"
        << R"({"1": {"INV_DIR2": {"active": true, "qty": "5", "prev_signal": "BUY"}, "INTRA_DIR3": {"active": false, "qty": "", "prev_signal": ""}}, "2": {}})";
    QTest::newRow("missing fields take defaults")
        << R"({"1": {"INV_DIR2": {"active": true}}})"
        << R"({"1": {"INV_DIR2": {"active": true, "qty": "1", "prev_signal": ""}}})";
    // The text "true" is not a boolean, so the entry is read as switched off. An entry or a script
    // that is not a map, such as 4 or [], is dropped altogether.
    QTest::newRow("wrong types take defaults; a number qty keeps its text")
        << R"({"1": {"INV_DIR2": {"active": "true", "qty": 5, "prev_signal": null}, "INV_DIR3": 4}, "2": []})"
        << R"({"1": {"INV_DIR2": {"active": false, "qty": "5", "prev_signal": ""}}})";
    QTest::newRow("not a map") << R"([1, 2])"
                               << R"({})";
}

// Reads the stored form and writes it back, so the expected text shows what one load and save
// would leave in the file.
void TestSignalEngine::stored_state() {
    QFETCH(QString, stored);
    QFETCH(QString, read);
    const AutoTradeState state = AutoTradeState::from_json(*parse_json(to_std(stored)));
    QCOMPARE(QString::fromStdString(to_wire_text(state.to_json())), read);
}

// What is queued for each quantity text, under a maximum of 5000; "" means refused.
void TestSignalEngine::quantity_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    const QList<QPair<QString, QString>> rows{
        {"10", "10"},  {"10.0", "10"}, {" 7 ", "7"},
        {"010", "10"}, {"10.", "10"},  {"5000", "5000"},
        {"5001", ""},  {"", ""},       {"  ", ""},
        {"0", ""},     {"0.0", ""},    {"-5", ""},
        {"+5", ""},    {"1e3", ""},    {"1E3", ""},
        {"1.5", ""},   {"10.01", ""},  {"ten", ""},
        {"1,000", ""}, {".5", ""},     {"99999999999999999999999", ""},
        {"0x10", ""},  {"\u0661", ""}};
    // The quotes in the row name keep the empty text and the blank ones apart in the test output.
    for (const auto& [text, sent] : rows)
        QTest::newRow(qPrintable("'" + text + "'")) << text << sent;
}

void TestSignalEngine::quantity_texts() {
    QFETCH(QString, text);
    QFETCH(QString, sent);
    const QuantityCheck c = check_order_quantity(text, 5000);
    // ok, qty and reason must agree: an accepted text has a quantity and no reason, a refused one
    // has a reason and an empty quantity.
    QCOMPARE(c.ok, !sent.isEmpty());
    QCOMPARE(c.qty, sent);
    QCOMPARE(c.reason.isEmpty(), c.ok);
}

// After a crash the journal's automatic orders are the truth about the entries they came from.
// "stored" is the entry as the data file holds it, "SIGNAL@seconds" ("@" alone: no time kept);
// each journal line is "SOURCE:SIGNAL@seconds" of a "queued" line of script 1 ("" signal: a line
// written before lines carried one).
void TestSignalEngine::journal_orders_restore_entries_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("after"); // the INV_DIR2 entry's signal afterwards
    QTest::addColumn<int>("logged");    // AUTO-RESTORE lines
    // The order's signal was taken at 20, after the stored one at 0, so BUY replaces SELL. Without
    // this the next tick would see the same change again.
    QTest::newRow("crash before the save")
        << "SELL@0" << QStringList{"INV_DIR2:BUY@20"} << "BUY" << 1;
    // Equal times mean the entry already holds this order's signal, so nothing is changed and
    // nothing logged.
    QTest::newRow("saved already") << "BUY@20" << QStringList{"INV_DIR2:BUY@20"} << "BUY" << 0;
    // The entry's signal, taken at 60, is newer than the order's at 20 and must not be turned
    // back.
    QTest::newRow("a later change held by the stop")
        << "SELL@60" << QStringList{"INV_DIR2:BUY@20"} << "SELL" << 0;
    // An entry without a time cannot be shown to be newer, so the journal's order wins.
    QTest::newRow("entry stored before times were kept")
        << "SELL@" << QStringList{"INV_DIR2:BUY@20"} << "BUY" << 1;
    QTest::newRow("lines without a signal say nothing")
        << "SELL@0" << QStringList{"INV_DIR2:@20"} << "SELL" << 0;
    // The lines are applied in turn, 0 to 20 to 40, and each step that changes the entry gives its
    // own log line. The last one decides.
    QTest::newRow("the last of two orders")
        << "SELL@0" << QStringList{"INV_DIR2:BUY@20", "INV_DIR2:SELL@40"} << "SELL" << 2;
    // The manual line is ignored. The INV_DIR3 line creates and sets an entry under its own key,
    // which is the one log line expected, and INV_DIR2 stays at SELL.
    QTest::newRow("orders by hand and other strategies leave it")
        << "SELL@0" << QStringList{"manual:BUY@20", "INV_DIR3:BUY@20"} << "SELL" << 1;
}

void TestSignalEngine::journal_orders_restore_entries() {
    QFETCH(QString, stored);
    QFETCH(QStringList, lines);
    QFETCH(QString, after);
    QFETCH(int, logged);
    const QDateTime t0 = QDateTime(QDate(2025, 1, 2), QTime(4, 0), Qt::UTC);
    // Turns the part after "@" into a time counted from t0. Nothing after the "@" gives an invalid
    // QDateTime, which stands for an entry stored without a time.
    const auto at = [&t0](const QString& text) {
        const QString s = text.section(QLatin1Char('@'), 1);
        return s.isEmpty() ? QDateTime() : t0.addSecs(s.toInt());
    };
    AutoTradeState state;
    // This reference is used only to set the entry up. After apply_journal_orders, which may add
    // entries, the entry is looked up again.
    AutoTradeEntry& entry = state.ensure("1", "INV_DIR2");
    entry.active = true;
    entry.prev_signal = stored.section(QLatin1Char('@'), 0, 0);
    entry.signal_time = at(stored);
    std::vector<JournalEntry> journal;
    for (const QString& line : lines) {
        JournalEntry e;
        // All lines are written at 100, later than any signal time used. Comparing this time
        // instead of signal_time would let the order at 20 override the entry at 60.
        e.time = t0.addSecs(100);
        e.source = line.section(QLatin1Char(':'), 0, 0);
        e.code = QStringLiteral("1");
        e.name = QStringLiteral("N1");
        // The side stays BUY even on lines whose signal is SELL, so the restored signal has to
        // come from the signal field.
        e.side = QStringLiteral("BUY");
        e.event = QStringLiteral("queued");
        e.signal = line.section(QLatin1Char(':'), 1).section(QLatin1Char('@'), 0, 0);
        e.signal_time = e.signal.isEmpty() ? QDateTime() : at(line);
        journal.push_back(e);
        // The order's later lines carry no signal and change nothing.
        e.event = QStringLiteral("sent");
        // The copy still holds the signal, and its time is now 1000 s later, 1020 instead of 20.
        // If "sent" lines were applied too, this one would count as newer and raise the number of
        // AUTO-RESTORE lines.
        e.signal_time = e.signal_time.addSecs(1000);
        journal.push_back(e);
    }
    const QStringList restored = apply_journal_orders(state, journal);
    QCOMPARE(state.find("1", "INV_DIR2")->prev_signal, after);
    QCOMPARE(restored.size(), logged);
    // The list holds one log line per restored entry. Each must name the script and say that no
    // trade was made.
    for (const QString& l : restored)
        QVERIFY2(l.startsWith("AUTO-RESTORE [N1]: ") && l.endsWith("No Trade."), qPrintable(l));
    // An INV_DIR3 entry may exist only if a journal line named that strategy, so the check covers
    // both its creation and its absence.
    const bool dir3 = lines.join(' ').contains("INV_DIR3");
    QCOMPARE(state.find("1", "INV_DIR3") != nullptr, dir3);
    if (dir3)
        QCOMPARE(state.find("1", "INV_DIR3")->prev_signal, QString("BUY"));
}

// None of the tests opens a window, so a core application without a display is enough; QColor
// works without a GUI application. The .moc file is included below because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSignalEngine)
#include "tst_signal_engine.moc"
