#include "portfolio_table.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>

namespace kova {

namespace {

constexpr int action_column = 6;

const QColor buy_colour(QStringLiteral("#4CAF50"));
const QColor sell_colour(QStringLiteral("#F44336"));

} // namespace

PortfolioTable::PortfolioTable(QTableWidget* table, Kind kind, PortfolioTableActions actions)
    : table_(table), kind_(kind),
      actions_(std::make_shared<const PortfolioTableActions>(std::move(actions))) {}

QStringList PortfolioTable::headers(Kind kind) {
    switch (kind) {
    case Kind::Positions:
        return {"Script", "Type", "Qty", "Avg", "LTP", "P/L"};
    case Kind::Pending:
        return {"Time", "Script", "Type", "Qty", "Price", "Status", "Action"};
    case Kind::Finished:
        return {"Time", "Script", "Type", "Qty", "Price", "Status"};
    case Kind::Holdings:
        break;
    }
    return {"Script", "Qty", "Avg", "LTP", "P/L"};
}

std::optional<QColor> PortfolioTable::buy_sell_colour(const QString& text) {
    if (text.size() > 4)
        return std::nullopt;
    const QString t = text.toUpper();
    if (t == QLatin1String("BUY") || t == QLatin1String("B"))
        return buy_colour;
    if (t == QLatin1String("SELL") || t == QLatin1String("S"))
        return sell_colour;
    return std::nullopt;
}

void PortfolioTable::set_headers() {
    const QStringList labels = headers(kind_);
    table_->setColumnCount(labels.size());
    table_->setHorizontalHeaderLabels(labels);
    if (kind_ == Kind::Pending)
        table_->setColumnWidth(action_column, 80);
}

void PortfolioTable::set_cell(int row, int column, const QString& text, const OrderRow* order) {
    // A value without a column of its own (order rows in a narrower table) is left out.
    if (column >= table_->columnCount())
        return;
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    // The next poll redraws the cell, so an edit would only mislead.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (const auto colour = buy_sell_colour(text))
        item->setForeground(*colour);
    if (order)
        item->setData(Qt::UserRole, QVariant::fromValue(*order));
    table_->setItem(row, column, item);
}

void PortfolioTable::drop_action_cells() {
    for (int r = 0; r < int(cells_.size()) && r < table_->rowCount(); ++r)
        table_->removeCellWidget(r, action_column);
    cells_.clear();
}

void PortfolioTable::fill(const PortfolioRows& rows) {
    set_headers();
    if (kind_ == Kind::Pending)
        drop_action_cells();
    const int n = int(rows.size());
    table_->setRowCount(n);
    const bool positions = kind_ == Kind::Positions;
    for (int r = 0; r < n; ++r) {
        const PortfolioRow& p = rows[size_t(r)];
        int c = 0;
        set_cell(r, c++, p.Script, nullptr);
        if (positions)
            set_cell(r, c++, p.Type, nullptr);
        set_cell(r, c++, p.Qty, nullptr);
        set_cell(r, c++, p.Avg, nullptr);
        set_cell(r, c++, p.LTP, nullptr);
        set_cell(r, c++, p.PL, nullptr);
    }
}

void PortfolioTable::fill(const OrderRows& rows) {
    set_headers();
    const int n = int(rows.size());
    table_->setRowCount(n);
    // Rows beyond the count are gone, and their action cells with them.
    if (cells_.size() > size_t(n))
        cells_.resize(size_t(n));
    for (int r = 0; r < n; ++r) {
        const OrderRow& o = rows[size_t(r)];
        const QString* values[6] = {&o.Time, &o.Script, &o.Type, &o.Qty, &o.Price, &o.Status};
        for (int c = 0; c < 6; ++c)
            set_cell(r, c, *values[c], &o);
        if (kind_ != Kind::Pending)
            continue;
        if (cells_.size() <= size_t(r))
            cells_.resize(size_t(r) + 1);
        ActionCell& cell = cells_[size_t(r)];
        *cell.row = o;
        // A cell still recorded is still in its row: rows only ever go from the end.
        if (!cell.widget) {
            cell.widget = make_action_cell(cell.row);
            table_->setCellWidget(r, action_column, cell.widget);
        }
    }
}

QWidget* PortfolioTable::make_action_cell(const std::shared_ptr<OrderRow>& row) {
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* modify = new QPushButton(QStringLiteral("M"), cell);
    modify->setFixedSize(25, 20);
    modify->setToolTip(QStringLiteral("Modify"));
    // Without its own padding the theme's would leave no room for the letter.
    modify->setStyleSheet(
        QStringLiteral("background-color: blue; color: white; border-radius: 2px; padding: 0px;"));
    auto* cancel = new QPushButton(QStringLiteral("C"), cell);
    cancel->setFixedSize(25, 20);
    cancel->setToolTip(QStringLiteral("Cancel"));
    cancel->setStyleSheet(
        QStringLiteral("background-color: red; color: white; border-radius: 2px; padding: 0px;"));
    layout->addWidget(modify);
    layout->addWidget(cancel);

    // The handlers hold the actions and the row, so a click after the table is gone is safe.
    QObject::connect(modify, &QPushButton::clicked, cell, [actions = actions_, row] {
        if (actions->modify)
            actions->modify(*row);
    });
    QObject::connect(cancel, &QPushButton::clicked, cell, [actions = actions_, row] {
        if (actions->cancel)
            actions->cancel(row->OrderId);
    });
    return cell;
}

} // namespace kova
