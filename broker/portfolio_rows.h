#pragma once

#include <QMetaType>
#include <QString>

#include <vector>

namespace kova {

// One row of the holdings or the net positions table; all texts. `PL` is the "P/L" column.
struct PortfolioRow {
    QString Script;
    QString Type; // net positions only: "BUY" or "SELL"
    QString Qty;
    QString Avg;
    QString LTP;
    QString PL;
};

// One row of the pending or the finished orders table; all texts.
struct OrderRow {
    QString Time;
    QString Script;
    QString Type;
    QString Qty;
    QString Price;
    QString Status;
    QString OrderId;
    QString SymbolToken; // Angel One only; empty for Sharekhan
    // Where and how the order was placed (Angel One only; empty when the book does not say),
    // so that a modification goes to the order's own exchange and product.
    QString Exchange;
    QString ProductType;
};

using PortfolioRows = std::vector<PortfolioRow>;
using OrderRows = std::vector<OrderRow>;

// For queued signals and item data; call once on the UI thread before the first poll.
void register_portfolio_types();

} // namespace kova

Q_DECLARE_METATYPE(kova::PortfolioRow)
Q_DECLARE_METATYPE(kova::OrderRow)
Q_DECLARE_METATYPE(kova::PortfolioRows)
Q_DECLARE_METATYPE(kova::OrderRows)
