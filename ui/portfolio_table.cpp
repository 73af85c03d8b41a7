#include "portfolio_table.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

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
    bool same = table_->columnCount() == labels.size();
    for (int c = 0; same && c < labels.size(); ++c)
        same =
            table_->horizontalHeaderItem(c) && table_->horizontalHeaderItem(c)->text() == labels[c];
    if (!same) {
        table_->setColumnCount(labels.size());
        table_->setHorizontalHeaderLabels(labels);
    }
    if (kind_ == Kind::Pending && table_->columnWidth(action_column) != 80)
        table_->setColumnWidth(action_column, 80);
}

void PortfolioTable::prepare_rows(int rows, bool orders) {
    if (orders_shown_ != orders) {
        // Items of the other kind, or made before this object, carry other data: none is kept.
        table_->clearContents();
        texts_.clear();
        records_.clear();
        orders_shown_ = orders;
    }
    if (!orders && kind_ == Kind::Pending)
        drop_action_cells();
    // Rows beyond the count go, with their items and action cells.
    table_->setRowCount(rows);
    if (cells_.size() > size_t(rows))
        cells_.resize(size_t(rows));
    texts_.resize(size_t(rows));
    if (orders)
        records_.resize(size_t(rows));
}

void PortfolioTable::set_cell(int row, int column, const QString& text) {
    // A value without a column of its own (order rows in a narrower table) is left out.
    if (column >= table_->columnCount())
        return;
    QString& last = texts_[size_t(row)][size_t(column)];
    QTableWidgetItem* item = table_->item(row, column);
    if (item && last == text)
        return;
    if (!item) {
        item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        // The next poll redraws the cell, so an edit would only mislead.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (const auto colour = buy_sell_colour(text))
            item->setForeground(*colour);
        table_->setItem(row, column, item);
    } else {
        item->setText(text);
        const auto colour = buy_sell_colour(text);
        if (colour)
            item->setForeground(*colour);
        else if (buy_sell_colour(last))
            item->setData(Qt::ForegroundRole, QVariant());
    }
    last = text;
}

void PortfolioTable::set_record(int row, const OrderRow& order) {
    OrderRow& last = records_[size_t(row)];
    const bool same = last.OrderId == order.OrderId && last.Time == order.Time &&
                      last.Script == order.Script && last.Type == order.Type &&
                      last.Qty == order.Qty && last.Price == order.Price &&
                      last.Status == order.Status && last.SymbolToken == order.SymbolToken &&
                      last.Exchange == order.Exchange && last.ProductType == order.ProductType;
    const int columns = std::min(6, table_->columnCount());
    if (same && columns > 0 && table_->item(row, 0) &&
        table_->item(row, 0)->data(Qt::UserRole).isValid())
        return;
    const QVariant record = QVariant::fromValue(order);
    for (int c = 0; c < columns; ++c)
        if (QTableWidgetItem* item = table_->item(row, c))
            item->setData(Qt::UserRole, record);
    last = order;
}

void PortfolioTable::drop_action_cells() {
    for (int r = 0; r < int(cells_.size()) && r < table_->rowCount(); ++r)
        table_->removeCellWidget(r, action_column);
    cells_.clear();
}

void PortfolioTable::fill(const PortfolioRows& rows) {
    set_headers();
    const int n = int(rows.size());
    prepare_rows(n, false);
    const bool positions = kind_ == Kind::Positions;
    for (int r = 0; r < n; ++r) {
        const PortfolioRow& p = rows[size_t(r)];
        int c = 0;
        set_cell(r, c++, p.Script);
        if (positions)
            set_cell(r, c++, p.Type);
        set_cell(r, c++, p.Qty);
        set_cell(r, c++, p.Avg);
        set_cell(r, c++, p.LTP);
        set_cell(r, c++, p.PL);
    }
}

void PortfolioTable::fill(const OrderRows& rows) {
    set_headers();
    const int n = int(rows.size());
    // An empty list shows as no rows whatever its kind.
    prepare_rows(n, n > 0 || orders_shown_.value_or(false));
    for (int r = 0; r < n; ++r) {
        const OrderRow& o = rows[size_t(r)];
        const QString* values[6] = {&o.Time, &o.Script, &o.Type, &o.Qty, &o.Price, &o.Status};
        for (int c = 0; c < 6; ++c)
            set_cell(r, c, *values[c]);
        set_record(r, o);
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
