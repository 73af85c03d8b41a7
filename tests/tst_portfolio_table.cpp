// The four portfolio tables: headers, cells, colours, item data and the pending orders' M and C
// cells, driven on bare tables.
#include "ui/portfolio_table.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

using namespace kova;
using Kind = PortfolioTable::Kind;

// Test data columns keep their values by Qt metatype, so this declaration is what lets Kind be
// used in addColumn and QFETCH. It has to stay at global scope, outside any namespace.
Q_DECLARE_METATYPE(Kind)

namespace {

// Fills the record by position, so these values must follow the member order of OrderRow. They are
// all texts, and two swapped ones would still compile and only show up as wrong cells.
OrderRow order(const QString& id, const QString& type = QStringLiteral("BUY"),
               const QString& status = QStringLiteral("OPEN")) {
    return OrderRow{"10:15:00", "SBIN-EQ", type,   "5",   "512.5",
                    status,     id,        "3045", "BSE", "DELIVERY"};
}

// A column without a header item gives an empty text instead of being skipped, so the list always
// has one entry per column and compares by position.
QStringList header_texts(const QTableWidget& t) {
    QStringList out;
    for (int c = 0; c < t.columnCount(); ++c)
        out << (t.horizontalHeaderItem(c) ? t.horizontalHeaderItem(c)->text() : QString());
    return out;
}

QStringList row_texts(const QTableWidget& t, int row) {
    QStringList out;
    for (int c = 0; c < t.columnCount(); ++c)
        out << (t.item(row, c) ? t.item(row, c)->text() : QStringLiteral("<none>"));
    return out;
}

// Column 6 is the pending table's Action column. The buttons come in child order, which the
// callers rely on: index 0 is M and index 1 is C. Without a cell widget the list is empty, so a
// caller must not index it before it knows the row has one.
QList<QPushButton*> buttons(const QTableWidget& t, int row) {
    QWidget* cell = t.cellWidget(row, 6);
    return cell ? cell->findChildren<QPushButton*>() : QList<QPushButton*>();
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data. Such a slot runs before
// its namesake, which is then repeated once for each row it added.
class TestPortfolioTable : public QObject {
    Q_OBJECT
private slots:
    void headers_and_cells_data();
    void headers_and_cells();
    void buy_sell_colouring_data();
    void buy_sell_colouring();
    void order_rows_carry_their_record();
    void refill_shows_the_new_texts_colours_and_records();
    void action_cells_follow_the_latest_fill();
    void empty_lists_keep_the_headers_data();
    void empty_lists_keep_the_headers();
    void meaning_colours_data();
    void meaning_colours();
    void columns_fit_their_content();
};

void TestPortfolioTable::headers_and_cells_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("orders");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("cells");
    // Statuses as the brokers' screens write them, not in capitals.
    const QStringList order_cells{"10:15:00", "SBIN-EQ", "BUY", "5", "512.5", "Open"};
    // The test fills holdings and positions with the same record, whose second value is "SELL".
    // Holdings has no Type column, so that value must not appear here.
    QTest::newRow("holdings") << Kind::Holdings << false
                              << QStringList{"Script", "Qty", "Avg", "LTP", "P/L"}
                              << QStringList{"SBIN", "10", "1.00", "2.00", "10.00"};
    QTest::newRow("net positions")
        << Kind::Positions << false << QStringList{"Script", "Type", "Qty", "Avg", "LTP", "P/L"}
        << QStringList{"SBIN", "SELL", "10", "1.00", "2.00", "10.00"};
    QTest::newRow("pending") << Kind::Pending << true
                             << QStringList{"Time",  "Script", "Type",  "Qty",
                                            "Price", "Status", "Action"}
                             << (QStringList(order_cells) << "<none>");
    QTest::newRow("finished") << Kind::Finished << true
                              << QStringList{"Time", "Script", "Type", "Qty", "Price", "Status"}
                              << order_cells;
}

void TestPortfolioTable::headers_and_cells() {
    QFETCH(Kind, kind);
    QFETCH(bool, orders);
    // The table starts with the wrong number of rows and columns and foreign labels, to prove that
    // the layout is replaced and not merely added to an empty table.
    QTableWidget t(2, 3);
    t.setHorizontalHeaderLabels({"a", "b", "c"});
    PortfolioTable table(&t, kind);
    if (orders)
        table.fill(OrderRows{order("1")});
    else
        table.fill(PortfolioRows{{"SBIN", "SELL", "10", "1.00", "2.00", "10.00"}});

    // QTEST compares with the named column of the current data row, so these names must match
    // those given to addColumn.
    QTEST(header_texts(t), "headers");
    QCOMPARE(t.rowCount(), 1);
    QTEST(row_texts(t, 0), "cells");
    // Names read from the left, numbers line up on the right, the rest is centred.
    const auto roles = PortfolioTable::roles(kind);
    // The roles run parallel to the columns, so one index serves both. The pending Action cell has
    // no item and therefore no alignment to check.
    for (int c = 0; c < t.columnCount(); ++c) {
        if (!t.item(0, c))
            continue;
        const Qt::Alignment a = Qt::Alignment(t.item(0, c)->textAlignment());
        const auto role = roles[size_t(c)];
        if (role == PortfolioTable::Role::Script)
            QCOMPARE(a, Qt::AlignLeft | Qt::AlignVCenter);
        else if (role == PortfolioTable::Role::Quantity || role == PortfolioTable::Role::Price ||
                 role == PortfolioTable::Role::Money)
            QCOMPARE(a, Qt::AlignRight | Qt::AlignVCenter);
        else
            QCOMPARE(a, Qt::Alignment(Qt::AlignCenter));
    }
    if (kind == Kind::Pending)
        QVERIFY(t.columnWidth(6) >= 25 + 2 + 25 + 4); // both buttons and their margins
}

// The rule matches the whole text in either case. "buy" and "B" are coloured, while "BUYER" is
// not, because it only begins with the word, and " BUY" is not, because blanks are not trimmed.
void TestPortfolioTable::buy_sell_colouring_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour"); // empty: the table's own
    QTest::newRow("BUY") << "BUY"
                         << "#4caf50";
    QTest::newRow("lower-case buy") << "buy"
                                    << "#4caf50";
    QTest::newRow("B") << "B"
                       << "#4caf50";
    QTest::newRow("SELL") << "SELL"
                          << "#ff6b6b";
    QTest::newRow("a script named S") << "S"
                                      << "#ff6b6b";
    QTest::newRow("OPEN") << "OPEN"
                          << "";
    QTest::newRow("BUYER") << "BUYER"
                           << "";
    QTest::newRow(" BUY with a blank") << " BUY"
                                       << "";
}

void TestPortfolioTable::buy_sell_colouring() {
    QFETCH(QString, text);
    QFETCH(QString, colour);
    // The text goes into column 0, the script column, which shows that the colour depends on the
    // text and not on the column it stands in.
    QTableWidget t;
    PortfolioTable table(&t, Kind::Holdings);
    table.fill(PortfolioRows{{text, "", "1", "1.00", "1.00", "0.00"}});
    QCOMPARE(t.item(0, 0)->text(), text); // shown as received
    // An item without a foreground of its own returns a brush of style NoBrush, whose colour would
    // still read as black. The style is therefore checked first and turned into the empty text
    // used in the data.
    const QBrush fg = t.item(0, 0)->foreground();
    QCOMPARE(fg.style() == Qt::NoBrush ? QString() : fg.color().name(), colour);
}

// The whole order is stored under UserRole in each of the six cells, so code that has any one cell
// of the row can get back to the order, including fields without a column such as OrderId and
// SymbolToken.
void TestPortfolioTable::order_rows_carry_their_record() {
    QTableWidget t;
    PortfolioTable table(&t, Kind::Finished);
    table.fill(OrderRows{order("7", "SELL", "REJECTED")});
    for (int c = 0; c < 6; ++c) {
        const OrderRow r = t.item(0, c)->data(Qt::UserRole).value<OrderRow>();
        QCOMPARE(r.OrderId, QString("7"));
        QCOMPARE(r.SymbolToken, QString("3045"));
    }
    QCOMPARE(t.item(0, 2)->foreground().color().name(), QString("#ff6b6b"));
    QVERIFY(!t.cellWidget(0, 6));
    // Holdings carry none.
    PortfolioTable holdings(&t, Kind::Holdings);
    holdings.fill(PortfolioRows{{"A", "", "1", "1", "1", "1"}});
    QVERIFY(!t.item(0, 0)->data(Qt::UserRole).isValid());
}

void TestPortfolioTable::refill_shows_the_new_texts_colours_and_records() {
    QTableWidget t;
    PortfolioTable table(&t, Kind::Finished);
    table.fill(OrderRows{order("1", "BUY", "OPEN"), order("2", "SELL", "OPEN")});
    // "SELL" is passed as the status and "x" as the type. The first must turn the status cell red,
    // the second must take the old green off the type cell, and only row 0 changes while row 1 is
    // filled with equal values again.
    OrderRow changed = order("3", "x", "SELL");
    changed.Price = "600";
    table.fill(OrderRows{changed, order("2", "SELL", "OPEN")});

    QCOMPARE(row_texts(t, 0), (QStringList{"10:15:00", "SBIN-EQ", "x", "5", "600", "Sell"}));
    QCOMPARE(t.item(0, 2)->foreground().style(), Qt::NoBrush); // no longer "BUY"
    QCOMPARE(t.item(0, 5)->foreground().color().name(), QString("#ff6b6b"));
    for (int c = 0; c < 6; ++c)
        QCOMPARE(t.item(0, c)->data(Qt::UserRole).value<OrderRow>().OrderId, QString("3"));
    QCOMPARE(t.item(1, 2)->foreground().color().name(), QString("#ff6b6b"));
    QCOMPARE(t.item(1, 0)->data(Qt::UserRole).value<OrderRow>().OrderId, QString("2"));
}

void TestPortfolioTable::action_cells_follow_the_latest_fill() {
    QTableWidget t;
    // The table gets a real size and is shown so that the cell widgets are laid out before their
    // size is checked and they are clicked.
    t.resize(600, 400);
    t.show();
    QStringList calls;
    PortfolioTableActions actions;
    // Each callback adds one line to the shared list, so a single comparison covers which action
    // ran, with which values, in which order and how often.
    actions.modify = [&calls](const OrderRow& r) {
        calls << "modify " + r.OrderId + ' ' + r.Script + ' ' + r.Qty + ' ' + r.Price + ' ' +
                     r.SymbolToken;
    };
    actions.cancel = [&calls](const OrderRow& r) { calls << "cancel " + r.OrderId; };
    PortfolioTable table(&t, Kind::Pending, actions);

    table.fill(OrderRows{order("1"), order("2"), order("3")});
    QCOMPARE(t.findChildren<QPushButton*>().size(), 6);
    const auto first = buttons(t, 0);
    QCOMPARE(first.size(), 2);
    QCOMPARE(first[0]->text(), QString("M"));
    QCOMPARE(first[0]->toolTip(), QString("Modify"));
    QCOMPARE(first[0]->size(), QSize(25, 20));
    QCOMPARE(first[1]->text(), QString("C"));
    QCOMPARE(first[1]->toolTip(), QString("Cancel"));
    // Clicking C in the last of three rows must name order 3, which proves that each button is
    // tied to its own row and not to the first one.
    QTest::mouseClick(buttons(t, 2)[1], Qt::LeftButton);
    QCOMPARE(calls, QStringList{"cancel 3"});

    // The list shrinks to one order, now with other values: one row, one action cell, and the
    // buttons act on what this fill shows.
    OrderRow changed = order("9");
    changed.Qty = "8";
    changed.Price = "499.95";
    changed.SymbolToken = "";
    table.fill(OrderRows{changed});
    // Qt disposes of replaced cell widgets by deferred deletion, and the test does not return to
    // the event loop in between. Without this call the old buttons could still be found as
    // children and spoil the count of two.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(t.rowCount(), 1);
    QCOMPARE(t.findChildren<QPushButton*>().size(), 2);
    QTest::mouseClick(buttons(t, 0)[0], Qt::LeftButton);
    QTest::mouseClick(buttons(t, 0)[1], Qt::LeftButton);
    // The modify line ends in a blank because the token was set to an empty text, so a token left
    // from the earlier fill would show here. "cancel 3" is still first, as the list is not
    // cleared.
    QCOMPARE(calls, (QStringList{"cancel 3", "modify 9 SBIN-EQ 8 499.95 ", "cancel 9"}));
}

void TestPortfolioTable::empty_lists_keep_the_headers_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("columns");
    QTest::newRow("pending") << Kind::Pending << 7;
    QTest::newRow("holdings") << Kind::Holdings << 5;
}

void TestPortfolioTable::empty_lists_keep_the_headers() {
    QFETCH(Kind, kind);
    QTableWidget t;
    PortfolioTable table(&t, kind);
    // Two orders go in first so that the empty fill has rows to remove. Holdings gets order rows
    // too, and its column count must still be that of its own kind, 5.
    table.fill(OrderRows{order("1"), order("2")});
    table.fill(OrderRows{});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(t.rowCount(), 0);
    QTEST(t.columnCount(), "columns");
    QCOMPARE(t.findChildren<QPushButton*>().size(), 0);
}

// P/L by its sign, finished orders by their outcome; the buy/sell rule still comes first.
void TestPortfolioTable::meaning_colours_data() {
    // The text is what goes in and shown is what the cell must display. They differ for statuses,
    // which lose their capitals. The amount is used only for holdings and positions, where its
    // sign decides the colour.
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("colour"); // empty: the table's own
    const QString gain = "#4caf50", loss = "#ff6b6b", muted = "#9e9e9e";
    QTest::newRow("profit") << Kind::Holdings << "₹117.50" << 117.5 << "₹117.50" << gain;
    QTest::newRow("loss") << Kind::Positions << "−₹1,234.50" << -1234.5 << "−₹1,234.50" << loss;
    QTest::newRow("zero") << Kind::Holdings << "₹0.00" << 0.0 << "₹0.00"
                          << "";
    // The amount is negative but rounds to 0.00 at two decimals. The colour must agree with the
    // displayed zero, so it is not marked as a loss.
    QTest::newRow("less than a paisa") << Kind::Positions << "₹0.00" << -0.004 << "₹0.00"
                                       << "";
    QTest::newRow("complete") << Kind::Finished << "COMPLETE" << 0.0 << "Complete" << gain;
    QTest::newRow("fully executed")
        << Kind::Finished << "FULLY EXECUTED" << 0.0 << "Fully Executed" << gain;
    QTest::newRow("rejected") << Kind::Finished << "REJECTED" << 0.0 << "Rejected" << loss;
    QTest::newRow("cancelled") << Kind::Finished << "CANCELLED" << 0.0 << "Cancelled" << muted;
    QTest::newRow("pending open") << Kind::Pending << "OPEN" << 0.0 << "Open"
                                  << "";
    QTest::newRow("trigger pending")
        << Kind::Pending << "TRIGGER PENDING" << 0.0 << "Trigger Pending"
        << "";
    // The underscore is shown as a blank, and a partly executed order gets no gain colour, unlike
    // "FULLY EXECUTED" in the finished table.
    QTest::newRow("Sharekhan's partly executed")
        << Kind::Pending << "PARTIALLY_EXECUTED" << 0.0 << "Partially Executed"
        << "";
}

void TestPortfolioTable::meaning_colours() {
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    QFETCH(double, amount);
    QTableWidget t;
    PortfolioTable table(&t, kind);
    int column = 0;
    if (kind == Kind::Holdings || kind == Kind::Positions) {
        PortfolioRow row{"SBIN-EQ", "BUY", "1", "1.00", "1.00", text, amount};
        table.fill(PortfolioRows{row, row});
        // P/L is the last column in both tables, but its index differs: 4 in holdings and 5 in
        // positions, which has a Type column as well.
        column = t.columnCount() - 1;
    } else {
        // The same cell first shows another status, so a colour must also be taken away.
        table.fill(OrderRows{order("1", "BUY", "REJECTED")});
        table.fill(OrderRows{order("1", "BUY", text)});
        column = 5;
    }
    QTEST(t.item(0, column)->text(), "shown");
    const QBrush fg = t.item(0, column)->foreground();
    QTEST(fg.style() == Qt::NoBrush ? QString() : fg.color().name(), "colour");
}

// Every column but the script's is as wide as its widest text and its header; the script
// column takes the rest, eliding long names in the middle, each with its whole name as tip.
void TestPortfolioTable::columns_fit_their_content() {
    QWidget page;
    // The page owns the table and deletes it, so the plain new needs no matching delete.
    auto* t = new QTableWidget(&page);
    t->setGeometry(0, 0, 640, 300);
    page.resize(640, 300);
    page.show();
    PortfolioTable table(t, Kind::Positions);
    const QString long_name = "BAJAJ-AUTO-LONG-SCRIPT-NAME-26DEC2024-FUT";
    PortfolioRows rows;
    // One long name in row 3 and one wide amount in row 7 stand out among 40 rows, and the
    // quantities grow from "0" to "9750". Widths taken from the first row alone would therefore
    // cut later texts.
    for (int i = 0; i < 40; ++i)
        rows.push_back({i == 3 ? long_name : "SBIN-EQ", i % 2 ? "BUY" : "SELL",
                        QString::number(i * 250), "1234.50", "24567.85",
                        i == 7 ? "−₹12,34,567.89" : "₹1,234.50", i == 7 ? -1234567.89 : 1234.5});
    table.fill(rows);
    // Lets pending layout and resize events run, so that the section sizes read below are final.
    QApplication::processEvents();

    QHeaderView* header = t->horizontalHeader();
    const QFontMetrics fm = t->fontMetrics();
    // Starts at 1 because column 0 holds the script, which is stretched and may be narrower than
    // its text.
    for (int c = 1; c < t->columnCount(); ++c) {
        QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c),
                 qPrintable(header_texts(*t)[c] + " is cut"));
        for (int r = 0; r < t->rowCount(); ++r)
            QVERIFY2(header->sectionSize(c) >= fm.horizontalAdvance(t->item(r, c)->text()),
                     qPrintable(t->item(r, c)->text() + " does not fit"));
    }
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Stretch);
    QVERIFY(header->sectionSize(0) < fm.horizontalAdvance(long_name)); // elided...
    QCOMPARE(t->textElideMode(), Qt::ElideMiddle);                     // ...in the middle
    QCOMPARE(t->item(3, 0)->toolTip(), long_name);
    // The script column must give up enough width for all the columns to fit the view, even with
    // the long name and the wide amount.
    QVERIFY(!t->horizontalScrollBar()->isVisible());
}

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPortfolioTable)
#include "tst_portfolio_table.moc"
