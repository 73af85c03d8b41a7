#pragma once

#include "storage/money_text.h"

#include <QMetaType>
#include <QString>

#include <vector>

namespace kova {

// One row of the holdings or the net positions table, as texts to show. `PL` is the "P/L"
// column, in rupees; `pl` is its amount, for its colour and the totals.
struct PortfolioRow {
    QString Script;
    QString Type; // net positions only: "BUY" or "SELL"
    QString Qty;
    QString Avg;
    QString LTP;
    QString PL;
    double pl = 0.0;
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

// Done (green), refused (red), withdrawn (grey); anything else, pending ones included, plain.
Tone status_tone(const QString& status);
// A status as the tables show it, as the brokers' own screens do: "Trigger Pending",
// "Fully Executed", "Open". Narrower than capitals, so the script keeps its room.
QString status_text(const QString& status);

using PortfolioRows = std::vector<PortfolioRow>;
using OrderRows = std::vector<OrderRow>;

// How the day is going, from one poll.
struct PortfolioTotals {
    // Every net position of the day, those closed today included (their realised P/L).
    double day_pl = 0.0;
    double holdings_pl = 0.0;
};

// For queued signals and item data; call once on the UI thread before the first poll.
void register_portfolio_types();

} // namespace kova

Q_DECLARE_METATYPE(kova::PortfolioRow)
Q_DECLARE_METATYPE(kova::OrderRow)
Q_DECLARE_METATYPE(kova::PortfolioRows)
Q_DECLARE_METATYPE(kova::OrderRows)
Q_DECLARE_METATYPE(kova::PortfolioTotals)
