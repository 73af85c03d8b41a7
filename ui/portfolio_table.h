#pragma once

#include "broker/portfolio_rows.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTableWidget;
class QWidget;

namespace kova {

// What the action cell of a pending order asks for, with the row as the last fill showed it.
struct PortfolioTableActions {
    std::function<void(const OrderRow& row)> modify;
    std::function<void(const QString& order_id)> cancel;
};

// Fills one of the four portfolio tables from the poller's rows: headers per table, centred
// cells coloured by the buy/sell rule, order rows carrying their record as item data, and an
// "M"/"C" action cell on every pending order.
class PortfolioTable {
public:
    enum class Kind { Holdings, Positions, Pending, Finished };

    PortfolioTable(QTableWidget* table, Kind kind, PortfolioTableActions actions = {});

    QTableWidget* table() const { return table_; }
    Kind kind() const { return kind_; }

    void fill(const PortfolioRows& rows);
    void fill(const OrderRows& rows);

    static QStringList headers(Kind kind);
    // Green for "BUY"/"B", red for "SELL"/"S" (any case); nothing for other texts.
    static std::optional<QColor> buy_sell_colour(const QString& text);

private:
    // What a row's action cell acts on; rebound in place when a later fill reuses the cell.
    struct ActionCell {
        QPointer<QWidget> widget;
        std::shared_ptr<OrderRow> row = std::make_shared<OrderRow>();
    };

    void set_headers();
    // `rows` rows of order data or of other rows from now on; earlier cells of the other
    // kind are cleared first.
    void prepare_rows(int rows, bool orders);
    void set_cell(int row, int column, const QString& text);
    void set_record(int row, const OrderRow& order);
    QWidget* make_action_cell(const std::shared_ptr<OrderRow>& row);
    void drop_action_cells();

    QTableWidget* table_;
    Kind kind_;
    std::shared_ptr<const PortfolioTableActions> actions_;
    std::vector<ActionCell> cells_;
    // What the cells were last given, so an unchanged cell costs nothing: reading it back from
    // the item would cost more than setting it.
    std::optional<bool> orders_shown_; // nothing until the first fill
    std::vector<std::array<QString, 6>> texts_;
    std::vector<OrderRow> records_;
};

} // namespace kova
