#pragma once

#include "broker/portfolio_rows.h"

#include <QColor>
#include <QHash>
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
    std::function<void(const OrderRow& row)> cancel;
};

// Fills one of the four portfolio tables from the poller's rows: headers per table, cells
// coloured by the buy/sell rule, P/L by its sign and finished orders by their status, numbers
// right-aligned, order rows carrying their record as item data, and an "M"/"C" action cell on
// every pending order. Columns take the width of their content; the script column takes the
// rest and elides long names in the middle, with the whole name as its tooltip.
class PortfolioTable {
public:
    enum class Kind { Holdings, Positions, Pending, Finished };
    // What a column holds, for its alignment, colour and width.
    enum class Role { Script, Time, Side, Quantity, Price, Money, Status, Action };

    PortfolioTable(QTableWidget* table, Kind kind, PortfolioTableActions actions = {});

    QTableWidget* table() const { return table_; }
    Kind kind() const { return kind_; }

    void fill(const PortfolioRows& rows);
    void fill(const OrderRows& rows);

    static QStringList headers(Kind kind);
    static std::vector<Role> roles(Kind kind);
    // Green for "BUY"/"B", red for "SELL"/"S" (any case); nothing for other texts.
    static std::optional<QColor> buy_sell_colour(const QString& text);
    // The colour of a cell: the buy/sell rule first, then its column's meaning (the sign of a
    // P/L, the outcome of a finished order); nothing for the table's own.
    static std::optional<QColor> cell_colour(Role role, const QString& text, double amount = 0);
    static Qt::Alignment alignment(Role role);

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
    void set_cell(int row, int column, const QString& text, double amount = 0);
    void set_record(int row, const OrderRow& order);
    QWidget* make_action_cell(const std::shared_ptr<OrderRow>& row);
    void drop_action_cells();
    // Every column but the script's as wide as its widest text and its header.
    void fit_columns();
    int text_width(const QString& text);
    // status_text(), kept per status: a book has few of them and many rows.
    const QString& shown_status(const QString& status);

    QTableWidget* table_;
    Kind kind_;
    std::vector<Role> roles_;
    std::shared_ptr<const PortfolioTableActions> actions_;
    std::vector<ActionCell> cells_;
    // What the cells were last given, so an unchanged cell costs nothing: reading it back from
    // the item would cost more than setting it.
    std::optional<bool> orders_shown_; // nothing until the first fill
    std::vector<std::array<QString, 6>> texts_;
    std::vector<OrderRow> records_;
    // Widths of texts by their shape (digits as "0": the theme's digits are all as wide), and
    // what each column was last fitted to, so a width the user dragged stays until the
    // content changes.
    QHash<QString, int> shape_widths_;
    QHash<QString, QString> status_texts_;
    std::vector<int> fitted_;
    std::vector<int> header_widths_;
};

} // namespace kova
