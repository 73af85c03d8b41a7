#include "signals/signal_headers.h"
#include "signals/signal_table.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace kova;

namespace {

SignalDisplayRow row(const QString& code, const QString& qty = "1", const QString& key = "INV_DIR2",
                     bool active = false) {
    SignalDisplayRow d;
    d.text_exch = "NSE";
    d.text_script = "N" + code;
    d.script_code = code;
    d.text_ltp = "100.5";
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

QPushButton* manual_button(QTableWidget& t, int r, const QString& label) {
    for (auto* b : t.cellWidget(r, 11)->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

} // namespace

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
    void header_check();

private:
    QLineEdit* editor(int r) { return qobject_cast<QLineEdit*>(table_->cellWidget(r, 9)); }
    QPushButton* auto_switch(int r) {
        return qobject_cast<QPushButton*>(table_->cellWidget(r, 10));
    }

    std::unique_ptr<QTableWidget> table_;
    std::unique_ptr<SignalTable> signal_table_;
    QStringList calls_;
};

void TestSignalTable::init() {
    table_ = std::make_unique<QTableWidget>();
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
        btn->setText("ON");
    };
    actions.manual = [this](const QString& code, const QString& key, const QString& name,
                            const QString& trans_type, const QString& exch) {
        calls_ << QString("manual %1 %2 %3 %4 %5").arg(code, key, name, trans_type, exch);
    };
    signal_table_ = std::make_unique<SignalTable>(table_.get(), actions);
}

void TestSignalTable::cleanup() {
    signal_table_.reset();
    table_.reset();
}

void TestSignalTable::cells_are_reused_and_styled() {
    SignalDisplayRow d = row("7");
    signal_table_->fill({d}, "DIR2");
    QTableWidgetItem* ltp = table_->item(0, 3);
    const QStringList shown{"NSE", "7", "N7", "100.5", "BUY", "1", "99", "", "1.5"};
    for (int c = 0; c < 9; ++c)
        QCOMPARE(table_->item(0, c)->text(), shown[c]);

    d.text_ltp = "101";
    d.text_signal = "";
    d.signal_bg_color = QColor(Qt::transparent);
    signal_table_->fill({d}, "DIR2");
    QCOMPARE(table_->item(0, 3), ltp);
    QCOMPARE(ltp->text(), QString("101"));
    QVERIFY(!(table_->item(0, 3)->flags() & Qt::ItemIsEditable));

    for (int c = 0; c < 9; ++c) {
        const QTableWidgetItem* it = table_->item(0, c);
        QCOMPARE(it->textAlignment(), int(Qt::AlignCenter));
        const bool bold = c == 3 || c == 4;
        QCOMPARE(it->font().family(), QString(bold ? "Arial" : "Segoe UI"));
        QCOMPARE(it->font().pointSize(), 10);
        QCOMPARE(it->font().bold(), bold);
        QCOMPARE(it->foreground().color(), c == 3 ? QColor("orange") : QColor(Qt::white));
        QCOMPARE(it->background().color(), QColor(Qt::transparent));
    }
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
    QList<QPointer<QWidget>> before;
    for (int r = 0; r < 5; ++r)
        for (int c = 9; c < 12; ++c)
            before << QPointer<QWidget>(table_->cellWidget(r, c));

    signal_table_->fill({rows[0], rows[1], rows[2]}, "DIR2");
    QCOMPARE(table_->rowCount(), 3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(table_->cellWidget(i / 3, 9 + i % 3), before[i].data()); // kept
    for (int i = 9; i < 15; ++i)
        QVERIFY(before[i].isNull()); // gone with their rows

    rows[4].text_qty = "9";
    signal_table_->fill(rows, "DIR2");
    QCOMPARE(table_->rowCount(), 5);
    QCOMPARE(editor(4)->text(), QString("9"));
    QCOMPARE(table_->item(4, 1)->text(), QString("5"));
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

void TestSignalTable::controls_act_on_the_row_shown() {
    QFETCH(QString, change);
    std::vector<SignalDisplayRow> rows{row("1", "5"), row("2", "7")};
    signal_table_->fill(rows, "DIR2");
    QLineEdit* first_editor = editor(0);

    if (change == "swap") {
        std::swap(rows[0], rows[1]);
    } else if (change == "strategy") {
        rows = {row("1", "3", "INV_DIR3"), row("2", "4", "INV_DIR3")};
    } else {
        rows[0].text_exch = "NC";
        rows[0].text_script = "N1-EQ";
    }
    signal_table_->fill(rows, change == "strategy" ? "DIR3" : "DIR2");
    QCOMPARE(editor(0), first_editor); // rebound, not rebuilt
    QCOMPARE(editor(0)->text(), rows[0].text_qty);
    QVERIFY(calls_.isEmpty()); // filling in another entry's quantity is not an edit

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
    QApplication::setActiveWindow(table_.get());
    QVERIFY(QTest::qWaitForWindowActive(table_.get()));
    editor(0)->setFocus();
    QVERIFY(editor(0)->hasFocus());
    editor(0)->selectAll();
    QTest::keyClicks(editor(0), "25");
    QCOMPARE(calls_, QStringList({"qty 1 INV_DIR2 2", "qty 1 INV_DIR2 25"}));

    // A redraw built before the last keystroke reached the entry must not undo the typing.
    signal_table_->fill({row("1", "2"), row("1", "2")}, "DIR2");
    QCOMPARE(editor(0)->text(), QString("25"));
    QCOMPARE(editor(0)->cursorPosition(), 2);
    QCOMPARE(editor(1)->text(), QString("2"));
    signal_table_->fill({row("1", "25"), row("1", "25")}, "DIR2");
    QCOMPARE(editor(0)->text(), QString("25"));
    QCOMPARE(editor(1)->text(), QString("25"));

    // Another entry under the cursor shows its own quantity.
    signal_table_->fill({row("3", "4"), row("1", "25")}, "DIR2");
    QCOMPARE(editor(0)->text(), QString("4"));
    QCOMPARE(calls_.size(), 2);
}

void TestSignalTable::switch_is_replaced_only_when_its_label_differs() {
    signal_table_->fill({row("1")}, "DIR2");
    QPointer<QPushButton> add = auto_switch(0);
    QCOMPARE(add->text(), QString("Add"));
    QCOMPARE(add->styleSheet(), QString("background-color: #444; border-radius: 3px; "
                                        "font-weight: bold; color: white;"));
    signal_table_->fill({row("1")}, "DIR2");
    QCOMPARE(auto_switch(0), add.data());

    QTest::mouseClick(add, Qt::LeftButton); // the action shows "ON" until the next redraw
    QCOMPARE(add->text(), QString("ON"));
    signal_table_->fill({row("1", "1", "INV_DIR2", true)}, "DIR2");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(add.isNull());
    QCOMPARE(auto_switch(0)->text(), QString("Active"));
    QCOMPARE(auto_switch(0)->styleSheet(), QString("background-color: #2E7D32; border-radius: 3px; "
                                                   "font-weight: bold; color: white;"));
}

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
    QCOMPARE(bare.columnWidth(1), 70);
    QVERIFY(bare.verticalHeader()->isHidden());
    // Clicks with no action set are harmless.
    qobject_cast<QPushButton*>(bare.cellWidget(0, 10))->click();
}

QTEST_MAIN(TestSignalTable)
#include "tst_signal_table.moc"
