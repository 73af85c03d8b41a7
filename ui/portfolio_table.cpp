#include "portfolio_table.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace kova {

namespace {

constexpr int action_column = 6;
// Two 25 px buttons, the 2 px between them and the cell's 2 px margins.
constexpr int action_width = 25 + 2 + 25 + 2 * 2;
constexpr int action_row_height = 20 + 2 * 2 + 1;

const QColor buy_colour(QLatin1String(palette::gain));
const QColor sell_colour(QLatin1String(palette::loss));

} // namespace

PortfolioTable::PortfolioTable(QTableWidget* table, Kind kind, PortfolioTableActions actions)
    : table_(table), kind_(kind), roles_(roles(kind)),
      actions_(std::make_shared<const PortfolioTableActions>(std::move(actions))) {
    // One line a cell: a wrapped name would be cut at its hyphens instead of elided.
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    // Rows as high as the "M"/"C" buttons need, so more of them show.
    table_->verticalHeader()->setDefaultSectionSize(action_row_height);
}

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

std::vector<PortfolioTable::Role> PortfolioTable::roles(Kind kind) {
    switch (kind) {
    case Kind::Positions:
        return {Role::Script, Role::Side, Role::Quantity, Role::Price, Role::Price, Role::Money};
    case Kind::Pending:
        return {Role::Time,  Role::Script, Role::Side,  Role::Quantity,
                Role::Price, Role::Status, Role::Action};
    case Kind::Finished:
        return {Role::Time, Role::Script, Role::Side, Role::Quantity, Role::Price, Role::Status};
    case Kind::Holdings:
        break;
    }
    return {Role::Script, Role::Quantity, Role::Price, Role::Price, Role::Money};
}

Qt::Alignment PortfolioTable::alignment(Role role) {
    switch (role) {
    case Role::Quantity:
    case Role::Price:
    case Role::Money:
        return Qt::AlignRight | Qt::AlignVCenter;
    case Role::Script:
        return Qt::AlignLeft | Qt::AlignVCenter;
    default:
        return Qt::AlignCenter;
    }
}

std::optional<QColor> PortfolioTable::cell_colour(Role role, const QString& text, double amount) {
    if (auto colour = buy_sell_colour(text))
        return colour;
    Tone tone = Tone::Neutral;
    if (role == Role::Money)
        tone = amount_tone(amount);
    else if (role == Role::Status)
        tone = status_tone(text);
    if (tone == Tone::Neutral)
        return std::nullopt;
    return tone_colour(tone);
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
    // The first fill sets the sizing, also of a table made with these headers already.
    if (fitted_.size() != size_t(labels.size())) {
        QHeaderView* header = table_->horizontalHeader();
        // The script column takes what the others leave; they are fitted to their content.
        header->setStretchLastSection(false);
        header->setMinimumSectionSize(std::min(header->minimumSectionSize(), 24));
        for (int c = 0; c < labels.size(); ++c)
            header->setSectionResizeMode(c, roles_[size_t(c)] == Role::Script
                                                ? QHeaderView::Stretch
                                                : QHeaderView::Interactive);
        fitted_.assign(size_t(labels.size()), -1);
        header_widths_.assign(size_t(labels.size()), -1);
    }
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

void PortfolioTable::set_cell(int row, int column, const QString& text, double amount) {
    // A value without a column of its own (order rows in a narrower table) is left out.
    if (column >= table_->columnCount())
        return;
    QString& last = texts_[size_t(row)][size_t(column)];
    QTableWidgetItem* item = table_->item(row, column);
    // A cell's colour follows from its text (a P/L's text shows its sign), so an unchanged
    // text needs nothing.
    if (item && last == text)
        return;
    const Role role = roles_[size_t(column)];
    const auto colour = cell_colour(role, text, amount);
    if (!item) {
        item = new QTableWidgetItem(text);
        item->setTextAlignment(int(alignment(role)));
        // The next poll redraws the cell, so an edit would only mislead.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (colour)
            item->setForeground(*colour);
        table_->setItem(row, column, item);
    } else {
        item->setText(text);
        if (colour)
            item->setForeground(*colour);
        else if (item->data(Qt::ForegroundRole).isValid())
            item->setData(Qt::ForegroundRole, QVariant());
    }
    if (role == Role::Script)
        item->setToolTip(text);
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
        set_cell(r, c++, p.PL, p.pl);
    }
    fit_columns();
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
            set_cell(r, c,
                     c < int(roles_.size()) && roles_[size_t(c)] == Role::Status
                         ? shown_status(*values[c])
                         : *values[c]);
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
    fit_columns();
}

const QString& PortfolioTable::shown_status(const QString& status) {
    auto it = status_texts_.constFind(status);
    if (it != status_texts_.constEnd())
        return *it;
    if (status_texts_.size() > 200)
        status_texts_.clear();
    return *status_texts_.insert(status, status_text(status));
}

int PortfolioTable::text_width(const QString& text) {
    QString shape = text;
    for (QChar& ch : shape)
        if (ch.isDigit())
            ch = QLatin1Char('0');
    auto it = shape_widths_.constFind(shape);
    if (it != shape_widths_.constEnd())
        return *it;
    if (shape_widths_.size() > 2000)
        shape_widths_.clear();
    return *shape_widths_.insert(shape, table_->fontMetrics().horizontalAdvance(shape));
}

void PortfolioTable::fit_columns() {
    QHeaderView* header = table_->horizontalHeader();
    // The theme's font reaches the table when it is polished; measured before, it would be
    // the default one.
    table_->ensurePolished();
    // The item view's text margin on each side, one pixel of grid line and one to spare.
    const int margin =
        2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1) + 2;
    for (int c = 0; c < table_->columnCount() && c < int(roles_.size()); ++c) {
        const Role role = roles_[size_t(c)];
        if (role == Role::Script)
            continue;
        // What the header needs is asked of the style once: it is slow under a style sheet.
        if (header_widths_[size_t(c)] < 0)
            header_widths_[size_t(c)] = header->sectionSizeHint(c);
        int width = header_widths_[size_t(c)];
        if (role == Role::Action) {
            width = std::max(width, action_width);
        } else if (c < 6) {
            // Only the longest texts can be the widest; a few of them, measured by their
            // shape, tell the width without measuring every row.
            int longest = 0;
            for (const auto& row : texts_)
                longest = std::max(longest, int(row[size_t(c)].size()));
            QStringList samples[2]; // of the longest length, and one shorter
            for (const auto& row : texts_) {
                const QString& t = row[size_t(c)];
                const int which = longest - int(t.size());
                if (which >= 0 && which < 2 && samples[which].size() < 8 &&
                    !samples[which].contains(t))
                    samples[which] << t;
            }
            for (const QStringList& list : samples)
                for (const QString& t : list)
                    width = std::max(width, text_width(t) + margin);
        }
        if (fitted_[size_t(c)] != width) {
            fitted_[size_t(c)] = width;
            header->resizeSection(c, width);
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
            actions->cancel(*row);
    });
    return cell;
}

} // namespace kova
