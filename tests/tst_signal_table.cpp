/*
 * Tests how strategy signal rows appear in a Qt table and whether the widgets in them act on the
 * right script. Fixtures build display rows, SignalTable::fill puts them into a twelve-column
 * table, and simulated clicks and keystrokes reach callbacks that append a line to a shared call
 * log. Tests then compare that log, the cell contents and the widget pointers with what the filled
 * rows imply. Sorting, filtering, price lookup and the order confirmation text are also checked
 * through plain functions that need no table. A fresh table and an empty log are set up before
 * each test, so the log holds just what that test caused.
 */
#include "signals/order_question.h"
#include "signals/pinned_column.h"
#include "signals/signal_headers.h"
#include "signals/signal_order.h"
#include "signals/signal_table.h"
#include "ui/theme.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace kova;

namespace {

// Builds a row whose other texts follow from its code: row("7") has script name "N7", so an
// expected log line can be written from the code alone. Exchange is NSE and the exit cell is blank
// unless a test overwrites them.
SignalDisplayRow row(const QString& code, const QString& qty = "1", const QString& key = "INV_DIR2",
                     bool active = false, const QString& ltp = "100.5") {
    // The signal background set below is opaque green, which gives the dimming test some alpha to
    // lose.
    SignalDisplayRow d;
    d.text_exch = "NSE";
    d.text_script = "N" + code;
    d.script_code = code;
    d.text_ltp = ltp;
    d.text_signal = "BUY";
    d.text_count = "1";
    d.text_entry = "99";
    d.text_exit = "";
    d.text_pl = "1.5";
    d.text_qty = qty;
    d.btn_text = active ? "Active" : "Add";
    d.btn_style = active ? "background-color: #2E7D32" : "background-color: #444";
    d.strategy_name = key;
    d.signal_bg_color = QColor("green");
    d.signal_text_color = QColor(Qt::white);
    return d;
}

// Finds a button by its label among the children of the container in column 11, as B and S share
// that one cell. The row must already have its controls, because the cell widget is used without a
// null check; an unmatched label gives nullptr.
QPushButton* manual_button(QTableWidget& t, int r, const QString& label) {
    for (auto* b : t.cellWidget(r, 11)->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

// The colour the widget is drawn in, away from its text and rounded corners.
QColor face(QWidget* w) {
    return w->grab().toImage().pixelColor(4, w->height() / 2);
}

// Whether row r has its editor, switch and buttons.
bool has_controls(QTableWidget& t, int r) {
    return t.cellWidget(r, 9) && t.cellWidget(r, 10) && t.cellWidget(r, 11);
}

} // namespace

// Qt Test runs the private slots as tests, except that init and cleanup run around each test and
// each data row, and a slot ending in _data supplies the rows for the test it is named after.
class TestSignalTable : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cells_are_reused_and_styled();
    void rows_shrink_and_grow_with_their_controls();
    void controls_act_on_the_row_shown();
    void controls_act_on_the_row_shown_data();
    void editor_under_the_cursor_keeps_its_text();
    void switch_is_replaced_only_when_its_label_differs();
    void controls_look_as_styled_data();
    void controls_look_as_styled();
    void controls_follow_the_view();
    void header_check();
    void display_order_data();
    void display_order();
    void header_clicks_cycle_the_sort();
    void sorted_rows_keep_controls_on_their_script();
    void filter_narrows_and_keeps_the_selection();
    void prices_dim_while_not_live();
    void script_column_stays_in_view();
    void order_question();

private:
    // Gives null when the row has no widget in column 9 or one of another type, so a test that
    // uses it on a long list must first know that the row has its controls.
    QLineEdit* editor(int r) { return qobject_cast<QLineEdit*>(table_->cellWidget(r, 9)); }
    QPushButton* auto_switch(int r) {
        return qobject_cast<QPushButton*>(table_->cellWidget(r, 10));
    }

    // Declared before signal_table_, so that it is destroyed after it; signal_table_ is built on a
    // raw pointer to this table.
    std::unique_ptr<QTableWidget> table_;
    std::unique_ptr<SignalTable> signal_table_;
    // One line per callback, in the order they fired. Comparing the whole list also catches extra
    // calls and calls in the wrong order.
    QStringList calls_;
};

void TestSignalTable::init() {
    table_ = std::make_unique<QTableWidget>();
    // Columns and labels are in place before SignalTable gets the table, so these tests cover a
    // table with a ready header. header_check covers one that starts with no columns.
    table_->setColumnCount(12);
    table_->setHorizontalHeaderLabels(signal_table_headers("DIR2"));
    table_->show();
    calls_.clear();
    SignalTableActions actions;
    actions.qty_edited = [this](const QString& code, const QString& key, const QString& qty) {
        calls_ << QString("qty %1 %2 %3").arg(code, key, qty);
    };
    actions.toggle = [this](QPushButton* btn, const QString& code, const QString& key) {
        calls_ << QString("toggle %1 %2").arg(code, key);
        // Leaves a label that matches neither "Add" nor "Active", so the next redraw finds a
        // switch whose text differs from its row's.
        btn->setText("ON");
    };
    actions.manual = [this](const QString& code, const QString& key, const QString& name,
                            const QString& trans_type, const QString& exch) {
        calls_ << QString("manual %1 %2 %3 %4 %5").arg(code, key, name, trans_type, exch);
    };
    signal_table_ = std::make_unique<SignalTable>(table_.get(), actions);
}

void TestSignalTable::cleanup() {
    // The SignalTable goes first because it was given a raw pointer to the table, which must still
    // exist while it is torn down.
    signal_table_.reset();
    table_.reset();
}

void TestSignalTable::cells_are_reused_and_styled() {
    SignalDisplayRow d = row("7");
    signal_table_->fill({d}, "DIR2");
    // Kept to compare by address after the second fill: the same item must be updated in place,
    // not replaced by a new one.
    QTableWidgetItem* ltp = table_->item(0, 3);
    // Texts of columns 0 to 8 in display order, with the code before the script name. Columns 9 to
    // 11 hold widgets and are left out.
    const QStringList shown{"NSE", "7", "N7", "100.5", "BUY", "1", "99", "", "1.5"};
    for (int c = 0; c < 9; ++c)
        QCOMPARE(table_->item(0, c)->text(), shown[c]);

    d.text_ltp = "101";
    d.text_signal = "";
    // With a transparent signal background and white signal text, column 4 can pass the same
    // colour checks as the plain columns in the loop below.
    d.signal_bg_color = QColor(Qt::transparent);
    signal_table_->fill({d}, "DIR2");
    QCOMPARE(table_->item(0, 3), ltp);
    QCOMPARE(ltp->text(), QString("101"));
    QVERIFY(!(table_->item(0, 3)->flags() & Qt::ItemIsEditable));

    for (int c = 0; c < 9; ++c) {
        const QTableWidgetItem* it = table_->item(0, c);
        QCOMPARE(it->textAlignment(), int(Qt::AlignCenter));
        // The last price and the signal are the two bold columns, and they use another font family
        // as well. Of the nine, the price alone has orange text.
        const bool bold = c == 3 || c == 4;
        QCOMPARE(it->font().family(), QString(bold ? "Arial" : "Segoe UI"));
        QCOMPARE(it->font().pointSize(), 10);
        QCOMPARE(it->font().bold(), bold);
        QCOMPARE(it->foreground().color(), c == 3 ? QColor("orange") : QColor(Qt::white));
        QCOMPARE(it->background().color(), QColor(Qt::transparent));
    }
    // Now the row's own colours differ from the defaults, which shows that column 4 takes them
    // from the row and not from a fixed style.
    d.signal_bg_color = QColor("#ffffff");
    d.signal_text_color = QColor(Qt::black);
    signal_table_->fill({d}, "DIR2");
    QCOMPARE(table_->item(0, 4)->background().color(), QColor("#ffffff"));
    QCOMPARE(table_->item(0, 4)->foreground().color(), QColor(Qt::black));
}

void TestSignalTable::rows_shrink_and_grow_with_their_controls() {
    std::vector<SignalDisplayRow> rows;
    for (int i = 1; i <= 5; ++i)
        rows.push_back(row(QString::number(i)));
    signal_table_->fill(rows, "DIR2");
    // A QPointer turns null when its widget is destroyed, so the test can tell kept widgets from
    // deleted ones without touching freed memory.
    QList<QPointer<QWidget>> before;
    for (int r = 0; r < 5; ++r)
        for (int c = 9; c < 12; ++c)
            before << QPointer<QWidget>(table_->cellWidget(r, c));

    signal_table_->fill({rows[0], rows[1], rows[2]}, "DIR2");
    QCOMPARE(table_->rowCount(), 3);
    // Widgets released with deleteLater are destroyed when their deferred-delete event is handled.
    // No event loop runs here, so those events are sent by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Maps the flat index back to a cell: i = 7 is row 2, column 10. Indices 0 to 8 are the three
    // rows that stay, 9 to 14 the two that went.
    for (int i = 0; i < 9; ++i)
        QCOMPARE(table_->cellWidget(i / 3, 9 + i % 3), before[i].data()); // kept
    for (int i = 9; i < 15; ++i)
        QVERIFY(before[i].isNull()); // gone with their rows

    // Changed while row 4 is out of the table, so the editor made when it returns must show the
    // new quantity and not the earlier "1".
    rows[4].text_qty = "9";
    signal_table_->fill(rows, "DIR2");
    QCOMPARE(table_->rowCount(), 5);
    QCOMPARE(editor(4)->text(), QString("9"));
    QCOMPARE(table_->item(4, 1)->text(), QString("5"));
    // Clicks in both regrown rows show that the new controls are connected: row 4 must act on code
    // 5 and row 3 on code 4.
    QTest::mouseClick(manual_button(*table_, 4, "S"), Qt::LeftButton);
    QTest::mouseClick(auto_switch(3), Qt::LeftButton);
    QCOMPARE(calls_, QStringList({"manual 5 INV_DIR2 N5 SELL NSE", "toggle 4 INV_DIR2"}));
}

void TestSignalTable::controls_act_on_the_row_shown_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("server swapped the rows") << "swap";
    QTest::newRow("page strategy switched") << "strategy";
    QTest::newRow("exchange mapping changed") << "exchange";
}

// Redraws the same two rows with one thing changed, then uses row 0's controls. The widgets stay
// the same objects, so their callbacks must use the entry now shown and not the one present when
// they were made.
void TestSignalTable::controls_act_on_the_row_shown() {
    QFETCH(QString, change);
    std::vector<SignalDisplayRow> rows{row("1", "5"), row("2", "7")};
    signal_table_->fill(rows, "DIR2");
    QLineEdit* first_editor = editor(0);

    if (change == "swap") {
        // Row 0 now shows code 2 with quantity 7, so typing there must log "qty 2 INV_DIR2 8".
        std::swap(rows[0], rows[1]);
    } else if (change == "strategy") {
        // Codes stay and the keys change, so an edit in row 0 must log "qty 1 INV_DIR3 8". A
        // control that compared codes alone would keep the old key.
        rows = {row("1", "3", "INV_DIR3"), row("2", "4", "INV_DIR3")};
    } else {
        // Code and key stay the same, so this change shows up just in the manual call, which must
        // read "manual 1 INV_DIR2 N1-EQ BUY NC".
        rows[0].text_exch = "NC";
        rows[0].text_script = "N1-EQ";
    }
    signal_table_->fill(rows, change == "strategy" ? "DIR3" : "DIR2");
    QCOMPARE(editor(0), first_editor); // rebound, not rebuilt
    QCOMPARE(editor(0)->text(), rows[0].text_qty);
    QVERIFY(calls_.isEmpty()); // filling in another entry's quantity is not an edit

    // Selecting first makes the typed digit replace the old quantity. Without it the 8 would be
    // added to the existing text and the log would differ.
    editor(0)->selectAll();
    QTest::keyClicks(editor(0), "8");
    QTest::mouseClick(auto_switch(0), Qt::LeftButton);
    QTest::mouseClick(manual_button(*table_, 0, "B"), Qt::LeftButton);
    const QString code = rows[0].script_code, key = rows[0].strategy_name;
    QCOMPARE(calls_, QStringList({"qty " + code + " " + key + " 8", "toggle " + code + " " + key,
                                  QString("manual %1 %2 %3 BUY %4")
                                      .arg(code, key, rows[0].text_script, rows[0].text_exch)}));
}

void TestSignalTable::editor_under_the_cursor_keeps_its_text() {
    // Two rows of one code share one entry: typing in one changes what the other must show.
    signal_table_->fill({row("1", "1"), row("1", "1")}, "DIR2");
    // A widget has keyboard focus only while its window is active, so the test waits for
    // activation before relying on hasFocus.
    QApplication::setActiveWindow(table_.get());
    QVERIFY(QTest::qWaitForWindowActive(table_.get()));
    editor(0)->setFocus();
    QVERIFY(editor(0)->hasFocus());
    editor(0)->selectAll();
    QTest::keyClicks(editor(0), "25");
    // Each keystroke is reported as an edit, so typing 25 logs "2" and then "25".
    QCOMPARE(calls_, QStringList({"qty 1 INV_DIR2 2", "qty 1 INV_DIR2 25"}));

    // A redraw built before the last keystroke reached the entry must not undo the typing.
    signal_table_->fill({row("1", "2"), row("1", "2")}, "DIR2");
    QCOMPARE(editor(0)->text(), QString("25"));
    QCOMPARE(editor(0)->cursorPosition(), 2);
    // The second editor shows the same entry but has no focus, so it follows the redraw and shows
    // 2 while the first keeps 25.
    QCOMPARE(editor(1)->text(), QString("2"));
    signal_table_->fill({row("1", "25"), row("1", "25")}, "DIR2");
    QCOMPARE(editor(0)->text(), QString("25"));
    QCOMPARE(editor(1)->text(), QString("25"));

    // Another entry under the cursor shows its own quantity.
    signal_table_->fill({row("3", "4"), row("1", "25")}, "DIR2");
    // Row 0 keeps its focused editor but now stands for code 3. Protecting typed text must depend
    // on the entry as well as on focus, or 25 would appear as the quantity of another script.
    QCOMPARE(editor(0)->text(), QString("4"));
    // Still the two calls from typing: none of the three redraws was reported as an edit.
    QCOMPARE(calls_.size(), 2);
}

void TestSignalTable::switch_is_replaced_only_when_its_label_differs() {
    signal_table_->fill({row("1")}, "DIR2");
    QPointer<QPushButton> add = auto_switch(0);
    QCOMPARE(add->text(), QString("Add"));
    // An equal label keeps the same button object, so a refresh does not disturb a switch that
    // already shows the right state.
    signal_table_->fill({row("1")}, "DIR2");
    QCOMPARE(auto_switch(0), add.data());

    QTest::mouseClick(add, Qt::LeftButton); // the action shows "ON" until the next redraw
    QCOMPARE(add->text(), QString("ON"));
    // The button reads "ON" and the row says "Active", so the labels differ and a new button takes
    // its place. The old one disappears once its deferred delete is handled.
    signal_table_->fill({row("1", "1", "INV_DIR2", true)}, "DIR2");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(add.isNull());
    QCOMPARE(auto_switch(0)->text(), QString("Active"));
}

void TestSignalTable::controls_look_as_styled_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("active"); // the entry as the redraw drew it
    QTest::addColumn<int>("clicked"); // -1: not clicked; else the state the click showed
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("face_colour");
    // The two clicked styles set no text colour, while the drawn ones end in "color: white". A
    // clicked switch can therefore differ from a drawn one in its text even where the face colour
    // is the same.
    const QString on_click = "background-color: #2E7D32; border-radius: 3px; font-weight: bold;";
    const QString off_click = "background-color: #444; border-radius: 3px; font-weight: bold;";
    QTest::newRow("quantity editor")
        << "qty" << false << -1 << "border: 1px solid #555; background: #333; color: white;"
        << "#333333";
    QTest::newRow("Add") << "switch" << false << -1
                         << "background-color: #444; border-radius: 3px; font-weight: bold; "
                            "color: white;"
                         << "#444444";
    QTest::newRow("Active") << "switch" << true << -1
                            << "background-color: #2E7D32; border-radius: 3px; font-weight: bold; "
                               "color: white;"
                            << "#2e7d32";
    QTest::newRow("Add clicked: ON") << "switch" << false << 1 << on_click << "#2e7d32";
    QTest::newRow("Active clicked: OFF") << "switch" << true << 0 << off_click << "#444444";
    // The entry starts as not active and ends off, which makes the test switch it on first. It
    // must end up looking like a switch turned off once.
    QTest::newRow("clicked twice: OFF") << "switch" << false << 0 << off_click << "#444444";
    QTest::newRow("B") << "B" << false << -1
                       << "background-color:green; font-weight:bold; color: white"
                       << "#008000";
    QTest::newRow("S") << "S" << false << -1
                       << "background-color:red; font-weight:bold; color: white"
                       << "#ff0000";
}

// Under the window's theme, every control and every state of the switch looks exactly as the
// style it is given would make it look if set on that widget alone.
void TestSignalTable::controls_look_as_styled() {
    QFETCH(QString, control);
    QFETCH(bool, active);
    QFETCH(int, clicked);
    QFETCH(QString, style);
    QFETCH(QString, face_colour);
    QWidget window;
    // The theme sits on the window, so both the table's control and the comparison widget inherit
    // it. Without it the test would miss clashes between the theme and a control's own style.
    window.setStyleSheet(theme_style_sheet());
    auto* table = new QTableWidget(&window);
    SignalTable signals_(table, {});
    (new QVBoxLayout(&window))->addWidget(table);
    window.resize(1000, 300);
    window.show();
    // The second row is there for the last check: styling the switch in row 0 must leave its
    // neighbour's colour as it was.
    signals_.fill({row("1", "25", "INV_DIR2", active), row("2")}, "DIR2");
    // Lets the layout and pending resizes finish, so the geometry copied below is final.
    QCoreApplication::processEvents();

    QWidget* shown = control == "qty" ? table->cellWidget(0, 9)
                     : control == "switch"
                         ? table->cellWidget(0, 10)
                         : static_cast<QWidget*>(manual_button(*table, 0, control));
    // A reference widget with the same parent, text and geometry as the control, styled by its own
    // style sheet. Any pixel that differs then comes from how the table styled its control.
    QWidget* alone;
    if (auto* editor = qobject_cast<QLineEdit*>(shown)) {
        auto* e = new QLineEdit(editor->text(), shown->parentWidget());
        e->setAlignment(Qt::AlignCenter);
        alone = e;
    } else {
        auto* btn = qobject_cast<QPushButton*>(shown);
        if (clicked >= 0) {
            // Passes through the on state first, so that nothing of that look may remain when the
            // switch is shown as off.
            if (control == "switch" && clicked == 0 && !active) // on, then off again
                SignalTable::show_switch_state(btn, true);
            btn->setText(clicked ? "ON" : "OFF");
            SignalTable::show_switch_state(btn, clicked == 1);
        }
        // The label is read after the clicked text was set, so both images contain the same word.
        alone = new QPushButton(btn->text(), shown->parentWidget());
    }
    alone->setStyleSheet(style);
    alone->setGeometry(shown->geometry());
    alone->show();
    QCoreApplication::processEvents();
    const QImage drawn = shown->grab().toImage();
    QCOMPARE(drawn.pixelColor(4, drawn.height() / 2).name(), face_colour);
    // Compares whole images, so text, border and corners must match too; the check above looks at
    // a single pixel of the face.
    QCOMPARE(drawn, alone->grab().toImage());
    QCOMPARE(face(table->cellWidget(1, 10)).name(), QString("#444444")); // the others keep theirs
}

// A long list gets controls for the rows in view and near it, the rest as scrolling brings
// them there; whenever made, they act on the script their row shows.
void TestSignalTable::controls_follow_the_view() {
    // Code, quantity and price all follow from the index: entry i has code 1000 + i, quantity i
    // and price 100 + i. A wrong binding therefore shows in the log as a wrong number.
    std::vector<SignalDisplayRow> rows;
    for (int i = 0; i < 400; ++i)
        rows.push_back(row(QString::number(1000 + i), QString::number(i), "INV_DIR2", false,
                           QString::number(100 + i)));
    // The size is settled before filling, because the rows in view depend on the viewport's
    // height.
    table_->resize(900, 400);
    QCoreApplication::processEvents();
    signal_table_->fill(rows, "DIR2");
    QCoreApplication::processEvents();
    const int last_shown = table_->rowAt(table_->viewport()->height() - 1);
    QVERIFY(last_shown > 0);
    for (int r = 0; r <= last_shown; ++r)
        QVERIFY(has_controls(*table_, r));
    // The last row is far below the view and must have no controls yet, which shows that they are
    // not built for the whole list at once.
    QVERIFY(!has_controls(*table_, 399));

    // Scrolled to the end and sorted the other way round: the rows now in view have controls
    // for what they show.
    table_->verticalScrollBar()->setValue(table_->verticalScrollBar()->maximum());
    signal_table_->sort_by_column(3);
    signal_table_->sort_by_column(3); // descending: row 399 shows the cheapest, 1000
    QCoreApplication::processEvents();
    const int top = table_->rowAt(0);
    // None of the rows now in view was in view before scrolling, so their controls cannot be left
    // over from the first check.
    QVERIFY(top > last_shown);
    for (int r = top; r < 400; ++r)
        QVERIFY(has_controls(*table_, r));
    // In descending order row r shows entry 399 - r. Row 399 is entry 0 with quantity 0, row 398
    // is code 1001 and row 397 is code 1002.
    QCOMPARE(editor(399)->text(), QString("0"));
    QTest::mouseClick(manual_button(*table_, 399, "B"), Qt::LeftButton);
    QTest::mouseClick(auto_switch(398), Qt::LeftButton);
    editor(397)->selectAll();
    QTest::keyClicks(editor(397), "7");
    QCOMPARE(calls_, QStringList({"manual 1000 INV_DIR2 N1000 BUY NSE", "toggle 1001 INV_DIR2",
                                  "qty 1002 INV_DIR2 7"}));

    // A table filled while hidden, as the page not shown is, has the rows it will show ready.
    QTableWidget hidden;
    SignalTable t(&hidden, {});
    // Filled before the table has its final size or has been shown, so the controls needed must be
    // worked out again when it appears.
    t.fill(rows, "DIR2");
    hidden.resize(900, 400);
    hidden.show();
    QCoreApplication::processEvents();
    for (int r = 0; r <= hidden.rowAt(hidden.viewport()->height() - 1); ++r)
        QVERIFY(has_controls(hidden, r));
    QVERIFY(!has_controls(hidden, 399));
}

// A header that already fits the strategy is left as it is, here with the longer label "Exchange".
// A table without columns gets twelve short labels, with the strategy's name over the signal
// column.
void TestSignalTable::header_check() {
    signal_table_->fill({}, "DIR2");
    QCOMPARE(table_->horizontalHeaderItem(0)->text(), QString("Exchange")); // labels match: kept

    QTableWidget bare;
    SignalTable t(&bare, {});
    t.fill({row("1")}, "DIR3");
    QStringList labels;
    for (int c = 0; c < bare.columnCount(); ++c)
        labels << bare.horizontalHeaderItem(c)->text();
    QCOMPARE(labels, QStringList({"Exch", "Code", "Script", "LTP", "DIR3", "Count", "Entry", "Exit",
                                  "P/L", "Qty", "Auto", "Action"}));
    QVERIFY(bare.verticalHeader()->isHidden());
    // Clicks with no action set are harmless.
    qobject_cast<QPushButton*>(bare.cellWidget(0, 10))->click();
}

namespace {

// Rows named by code; each cell text given per row for the column under test.
std::vector<SignalDisplayRow> rows_with(int column, const QStringList& cells) {
    // Entry i gets code i and name "S" plus i, and then the column under test is overwritten.
    // Blank or repeated cells therefore still leave the entries distinct, unless the code column
    // itself is tested.
    std::vector<SignalDisplayRow> rows;
    for (int i = 0; i < cells.size(); ++i) {
        SignalDisplayRow d = row(QString::number(i));
        d.text_script = "S" + QString::number(i);
        // Indexed by column number from 0 to 9, and rebuilt for each row because the pointers lead
        // into that row's own d. Column 10 is handled separately, and column 11 would run past the
        // end, so callers must not pass it.
        QString* texts[] = {&d.text_exch,   &d.script_code, &d.text_script, &d.text_ltp,
                            &d.text_signal, &d.text_count,  &d.text_entry,  &d.text_exit,
                            &d.text_pl,     &d.text_qty};
        if (column == 10)
            d.btn_text = cells[i];
        else
            *texts[column] = cells[i];
        rows.push_back(d);
    }
    return rows;
}

} // namespace

// Expected values are positions in the server's list, in the order shown. For the prices 100, 9.5,
// 2450.10 and -3, ascending gives 3, 1, 0, 2; sorting them as text would put 100 before 9.5.
void TestSignalTable::display_order_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order"); // Qt::SortOrder; -1: the server's order
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QList<int>>("expected");
    const int asc = Qt::AscendingOrder, desc = Qt::DescendingOrder;
    QTest::newRow("prices as numbers")
        << 3 << asc << "" << QStringList{"100", "9.5", "2450.10", "-3"} << QList<int>{3, 1, 0, 2};
    QTest::newRow("reversed") << 3 << desc << "" << QStringList{"100", "9.5", "2450.10", "-3"}
                              << QList<int>{2, 0, 1, 3};
    // Descending puts 1.5 before -2, and then the two blank cells, one of them a space, in the
    // server's order. Reversing an ascending result would wrongly bring the blanks to the top.
    QTest::newRow("blanks last either way")
        << 8 << desc << "" << QStringList{"", "1.5", " ", "-2"} << QList<int>{1, 3, 0, 2};
    QTest::newRow("numbers before words")
        << 6 << asc << "" << QStringList{"n/a", "5", "4"} << QList<int>{2, 1, 0};
    // Inside a group the texts are ordered by name: b, BUY, STRONG BUY, then S, SELL. EXIT follows
    // as the rest and the blank comes last.
    QTest::newRow("signals grouped: buys, sells, the rest")
        << 4 << asc << "" << QStringList{"EXIT", "SELL", "b", "STRONG BUY", "S", "BUY", ""}
        << QList<int>{2, 5, 3, 4, 1, 0, 6};
    QTest::newRow("names ignore case, ties keep the server's order")
        << 2 << asc << "" << QStringList{"tcs", "SBIN", "TCS", "infy"} << QList<int>{3, 1, 0, 2};
    QTest::newRow("codes as numbers")
        << 1 << asc << "" << QStringList{"500", "3045", "22"} << QList<int>{2, 0, 1};
    QTest::newRow("scripts on automatic first")
        << 10 << asc << "" << QStringList{"Add", "Active", "Add", "Active"}
        << QList<int>{1, 3, 0, 2};
    QTest::newRow("typed quantities")
        << 9 << desc << "" << QStringList{"5", "", "25"} << QList<int>{2, 0, 1};
    // The cells go into the name column here, where sorting would give 1, 0. Getting 0, 1 shows
    // that column 11 leaves the order alone.
    QTest::newRow("the manual column does not sort")
        << 11 << asc << "" << QStringList{"b", "a"} << QList<int>{0, 1};
    QTest::newRow("filter by name, case ignored")
        << -1 << -1 << "bank" << QStringList{"HDFCBANK", "SBIN", "BANKNIFTY24DECFUT"}
        << QList<int>{0, 2};
    // The spaces around the filter are ignored and it is matched against codes as well as names.
    // The codes are 0, 1 and 2, so just entry 1 remains.
    QTest::newRow("filter by code, then sorted")
        << 2 << desc << " 1 " << QStringList{"A", "B", "C"} << QList<int>{1};
    QTest::newRow("blank filter keeps all")
        << -1 << -1 << "  " << QStringList{"A", "B"} << QList<int>{0, 1};
}

void TestSignalTable::display_order() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QString, filter);
    QFETCH(QStringList, cells);
    QFETCH(QList<int>, expected);
    // Names stand in for the cells of a column that has none to sort by.
    const std::vector<SignalDisplayRow> rows =
        rows_with(column < 0 || column == 11 ? 2 : column, cells);
    // Column -1 means no sorting. The order must still be a valid Qt value, so ascending fills in
    // for -1.
    const SignalSort sort{column, order < 0 ? Qt::AscendingOrder : Qt::SortOrder(order)};
    const std::vector<int> shown = signal_display_order(rows, sort, filter);
    QCOMPARE(QList<int>(shown.begin(), shown.end()), expected);
}

// clicked returns the next state and leaves the one it is called on unchanged, which is why up can
// be reused. Repeated clicks on a column go ascending, descending, off; a click on another column
// starts again at ascending.
void TestSignalTable::header_clicks_cycle_the_sort() {
    const SignalSort none;
    const SignalSort up = none.clicked(3);
    QCOMPARE(up.column, 3);
    QCOMPARE(up.order, Qt::AscendingOrder);
    QCOMPARE(up.clicked(3).order, Qt::DescendingOrder);
    QVERIFY(!up.clicked(3).clicked(3).active());
    QCOMPARE(up.clicked(3).clicked(5).column, 5);
    QCOMPARE(up.clicked(5).order, Qt::AscendingOrder);
    QCOMPARE(up.clicked(11).column, 3); // nothing to sort by: unchanged

    // A click on the real header sorts the table and shows the arrow.
    signal_table_->fill(
        {row("1", "1", "INV_DIR2", false, "30"), row("2", "1", "INV_DIR2", false, "10")}, "DIR2");
    QHeaderView* header = table_->horizontalHeader();
    // Mouse events go to the header's viewport. The point lies 5 pixels inside column 3, so it
    // presses the section itself and not the edge used for resizing.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
    // The prices are 30 and 10, so the first ascending click moves code 2 to the top.
    QCOMPARE(table_->item(0, 1)->text(), QString("2"));
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), 3);
}

// The binding rule under sorting: after any refresh, whatever the server's order, each row's
// editor, switch, buttons and selection act on the script that row shows.
void TestSignalTable::sorted_rows_keep_controls_on_their_script() {
    // Each quantity is "1" followed by the code, so an editor's text tells which script it belongs
    // to.
    auto listed = [](const QList<QPair<QString, QString>>& code_ltp) {
        std::vector<SignalDisplayRow> rows;
        for (const auto& [code, ltp] : code_ltp)
            rows.push_back(row(code, "1" + code, "INV_DIR2", false, ltp));
        return rows;
    };
    signal_table_->fill(listed({{"1", "300"}, {"2", "100"}, {"3", "200"}}), "DIR2");
    signal_table_->sort_by_column(3);
    table_->selectRow(0); // "2", the cheapest
    QCOMPARE(signal_table_->selected_code(), QString("2"));

    // The server's list comes back in another order with new prices: 3 is now the cheapest.
    signal_table_->fill(listed({{"2", "150"}, {"3", "50"}, {"1", "400"}}), "DIR2");
    const QStringList shown{"3", "2", "1"};
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(table_->item(r, 1)->text(), shown[r]);
        QCOMPARE(table_->item(r, 2)->text(), "N" + shown[r]);
        QCOMPARE(editor(r)->text(), "1" + shown[r]);
    }
    QCOMPARE(signal_table_->selected_code(), QString("2"));
    // The new prices sort as 3 at 50, 2 at 150 and 1 at 400. The selected script moved from row 0
    // to row 1, and the selection must follow the script and not stay on the row number.
    QCOMPARE(table_->selectionModel()->selectedRows().first().row(), 1);

    for (int r = 0; r < 3; ++r) {
        QTest::mouseClick(manual_button(*table_, r, "B"), Qt::LeftButton);
        QTest::mouseClick(auto_switch(r), Qt::LeftButton);
        editor(r)->selectAll();
        QTest::keyClicks(editor(r), "7");
    }
    // Script 2 must still be the selected one after clicks and typing in the controls of other
    // rows, or this sale would go to the wrong script.
    QVERIFY(signal_table_->trade_selected("SELL"));
    QStringList expected;
    for (const QString& code : shown)
        expected << "manual " + code + " INV_DIR2 N" + code + " BUY NSE"
                 << "toggle " + code + " INV_DIR2"
                 << "qty " + code + " INV_DIR2 7";
    expected << "manual 2 INV_DIR2 N2 SELL NSE";
    QCOMPARE(calls_, expected);

    // Back to the server's order on the third click.
    signal_table_->sort_by_column(3);
    signal_table_->sort_by_column(3);
    // The last list began with 2. Ascending would show 3 first and descending 1, so this value can
    // come only from the server's order.
    QCOMPARE(table_->item(0, 1)->text(), QString("2"));
    QVERIFY(!table_->horizontalHeader()->isSortIndicatorShown());
}

void TestSignalTable::filter_narrows_and_keeps_the_selection() {
    std::vector<SignalDisplayRow> rows{row("1"), row("22"), row("3")};
    rows[1].text_script = "HDFCBANK";
    signal_table_->fill(rows, "DIR2");
    table_->selectRow(2);
    signal_table_->set_filter("bank");
    QCOMPARE(table_->rowCount(), 1);
    QCOMPARE(table_->item(0, 2)->text(), QString("HDFCBANK"));
    // A trade needs its script to be visible: with the selected row filtered out, the call returns
    // false and no action runs. The choice is remembered, though, and is back once the filter is
    // cleared.
    QVERIFY(!signal_table_->trade_selected("BUY")); // the selected script is not shown
    QVERIFY(calls_.isEmpty());
    signal_table_->set_filter("");
    QCOMPARE(table_->rowCount(), 3);
    QCOMPARE(signal_table_->selected_code(), QString("3"));
}

void TestSignalTable::prices_dim_while_not_live() {
    SignalDisplayRow d = row("1");
    signal_table_->fill({d}, "DIR2");
    const QColor ltp = table_->item(0, 3)->foreground().color();
    const QColor signal_bg = table_->item(0, 4)->background().color();
    signal_table_->set_live(false);
    QVERIFY(table_->item(0, 3)->foreground().color().alpha() < ltp.alpha());
    QVERIFY(table_->item(0, 4)->background().color().alpha() < signal_bg.alpha());
    QCOMPARE(table_->item(0, 5)->foreground().color(), QColor(Qt::white)); // counts are not prices
    // A refresh writes the cells again with the row's full colours, so the dimming has to be
    // applied on each fill and not just when set_live changes.
    signal_table_->fill({d}, "DIR2"); // stays dim through refreshes of old data
    QVERIFY(table_->item(0, 3)->foreground().color().alpha() < ltp.alpha());
    signal_table_->set_live(true);
    // The exact original colours must return, so dimming cannot be allowed to build up over the
    // refresh made in between.
    QCOMPARE(table_->item(0, 3)->foreground().color(), ltp);
    QCOMPARE(table_->item(0, 4)->background().color(), signal_bg);
}

// Narrower than the columns need, the table scrolls and the script name stands at its left.
void TestSignalTable::script_column_stays_in_view() {
    // Forty rows with long names make the columns wider than 630 pixels and the list taller than
    // the table, so both scroll bars have somewhere to go.
    std::vector<SignalDisplayRow> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back(row(QString::number(100000 + i)));
        rows.back().text_script = "BANKNIFTY24DEC51000CE" + QString::number(i);
    }
    table_->resize(630, 500);
    signal_table_->fill(rows, "DIR2");
    QCoreApplication::processEvents();
    QCOMPARE(table_->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(table_->item(0, 2)->toolTip(), rows[0].text_script);
    QScrollBar* bar = table_->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QTableView* pinned = signal_table_->pinned_script()->view();
    QVERIFY(!pinned->isVisible());

    bar->setValue(bar->maximum());
    QVERIFY(table_->columnViewportPosition(2) < 0); // the real column is gone to the left
    QVERIFY(pinned->isVisible());
    QCOMPARE(pinned->geometry().left(), table_->viewport()->geometry().left());
    QVERIFY(pinned->width() >= table_->columnWidth(2));
    QCOMPARE(pinned->model()->headerData(2, Qt::Horizontal).toString(), QString("Script"));
    // The pinned view has the same twelve columns as the table with all but the script column
    // hidden, so column 2 means the same in both.
    for (int c = 0; c < 12; ++c)
        QCOMPARE(pinned->isColumnHidden(c), c != 2);
    // Rows line up with the table's, wherever it is scrolled.
    table_->verticalScrollBar()->setValue(7);
    // The vertical positions must be equal, or a pinned name would stand beside another script's
    // prices and buttons.
    QCOMPARE(pinned->verticalScrollBar()->value(), 7);
    QCOMPARE(pinned->rowAt(1), table_->rowAt(1));
    // A click there selects the row, as in the table.
    QTest::mouseClick(pinned->viewport(), Qt::LeftButton, {},
                      pinned->visualRect(pinned->model()->index(9, 2)).center());
    // Codes start at 100000, so row 9 is 100009. The table is scrolled to 7, which keeps that row
    // in view for the click.
    QCOMPARE(signal_table_->selected_code(), QString("100009"));

    bar->setValue(0);
    QVERIFY(!pinned->isVisible());
}

// A price is looked up by code and exchange together, since one code can mean different scripts on
// two exchanges. A blank price gives no value, and the question then says the value is not known
// instead of showing zero.
void TestSignalTable::order_question() {
    std::vector<SignalDisplayRow> rows{row("7", "1", "INV_DIR2", false, "2450.10"),
                                       row("8", "1", "INV_DIR2", false, "")};
    rows[1].text_exch = "BSE";
    QCOMPARE(shown_last_price(rows, "7", "NSE"), std::optional<double>(2450.10));
    QCOMPARE(shown_last_price(rows, "7", "BSE"), std::nullopt); // the same code elsewhere
    QCOMPARE(shown_last_price(rows, "8", "BSE"), std::nullopt); // no price shown
    // The estimate is quantity times last price, 50 × 2450.10 = 122505.00, written with Indian
    // digit grouping as 1,22,505.00.
    QCOMPARE(manual_order_question("SELL", "N7", "7", "50", "NSE", 2450.10),
             QString::fromUtf8("Place a MARKET SELL order?\n\nScript: N7 (7)\nSide: SELL\n"
                               "Quantity: 50\nProduct: DELIVERY\nExchange: NSE\nEstimated value: "
                               "\u20B91,22,505.00 (50 \u00D7 \u20B92,450.10 last price)"));
    QVERIFY(manual_order_question("BUY", "N8", "8", "1", "BSE", std::nullopt)
                .endsWith("Estimated value: not known (no last price for this script)"));
}

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSignalTable)
#include "tst_signal_table.moc"
