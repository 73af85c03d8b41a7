/*
 * Shows the order journal in a table with a script filter above it. Reloading fetches the entries
 * through the load callback, rebuilds the filter's choices and then fills the table; changing the
 * choice refills the table from the entries already held. The filter's item data carries the
 * script code, and an empty code stands for all scripts.
 */
#include "journal_dialog.h"

#include "framed_box.h"
#include "portfolio_table.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kova {

namespace {

// Used for both the filter and the Script column, so the two read alike: name "ABC" with code
// "123" gives "ABC (123)".
QString script_label(const JournalEntry& e) {
    return e.name + QStringLiteral(" (") + e.code + QLatin1Char(')');
}

} // namespace

JournalDialog::JournalDialog(Load load, QWidget* parent) : QDialog(parent), load_(std::move(load)) {
    setWindowTitle(QStringLiteral("Order Journal"));
    resize(1000, 520);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("Today's orders, newest first. Script:"), this));
    cb_script = new QComboBox(this);
    cb_script->setMinimumWidth(240);
    top->addWidget(cb_script);
    top->addStretch();
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    top->addWidget(refresh);
    layout->addLayout(top);

    tbl_journal =
        create_table({QStringLiteral("Time"), QStringLiteral("Source"), QStringLiteral("Script"),
                      QStringLiteral("Exch"), QStringLiteral("Side"), QStringLiteral("Qty"),
                      QStringLiteral("Broker"), QStringLiteral("Event"), QStringLiteral("Order ID"),
                      QStringLiteral("Detail")},
                     this);
    // Replaces the interactive widths that create_table sets: columns here follow their contents.
    tbl_journal->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tbl_journal->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tbl_journal, 1);

    connect(cb_script, &QComboBox::currentTextChanged, this, [this] { fill(); });
    connect(refresh, &QPushButton::clicked, this, &JournalDialog::reload);
    reload();
}

void JournalDialog::reload() {
    // Without a callback the journal is simply empty.
    entries_ = load_ ? load_() : std::vector<JournalEntry>();

    // Read before clear(), which drops the items and their data. On the first load there is no
    // item yet, so this is empty and "All scripts" is chosen.
    const QString chosen = cb_script->currentData().toString();
    // clear(), addItem() and setCurrentIndex() can change the current text, and each change would
    // run fill() on a half-built list. The block lasts to the end of the method, so fill() is
    // called by hand below.
    const QSignalBlocker block(cb_script);
    cb_script->clear();
    cb_script->addItem(QStringLiteral("All scripts"), QString());
    QSet<QString> seen;
    for (const JournalEntry& e : entries_)
        if (!seen.contains(e.code)) {
            seen.insert(e.code);
            cb_script->addItem(script_label(e), e.code);
        }
    const int index = cb_script->findData(chosen);
    // A script that is no longer in the journal gives -1, and the filter falls back to "All
    // scripts" at index 0.
    cb_script->setCurrentIndex(index < 0 ? 0 : index);
    fill();
}

void JournalDialog::fill() {
    const QString code = cb_script->currentData().toString();
    tbl_journal->setRowCount(0);
    for (const JournalEntry& e : entries_) {
        if (!code.isEmpty() && e.code != code)
            continue;
        // The count before the insert is the index of the new last row, so rows keep the order in
        // which the entries were loaded.
        const int row = tbl_journal->rowCount();
        tbl_journal->insertRow(row);
        // The order must match the headers given to create_table in the constructor, as cells are
        // placed by position.
        const QStringList cells{india_time(e.time).toString(QStringLiteral("HH:mm:ss")),
                                e.source,
                                script_label(e),
                                e.exchange,
                                e.side,
                                e.quantity,
                                e.broker,
                                e.event,
                                e.order_id,
                                e.detail};
        // The whole row in its side's colour, as the portfolio tables colour a side.
        const auto colour = PortfolioTable::buy_sell_colour(e.side);
        for (int col = 0; col < cells.size(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // A side without a colour keeps the table's default text colour.
            if (colour)
                item->setForeground(QBrush(*colour));
            tbl_journal->setItem(row, col, item);
        }
    }
}

} // namespace kova
