#pragma once

#include "broker/portfolio_rows.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace kova {

// The figures above the portfolio tables: available and used funds, the day's P&L over the
// net positions and the P&L of the holdings, in rupees, the two P&Ls coloured by their sign.
class PortfolioSummary : public QWidget {
    Q_OBJECT
public:
    explicit PortfolioSummary(QWidget* parent = nullptr);

    // The poll's funds texts ("25000.50"), shown as rupees.
    void show_funds(const QString& available, const QString& used);
    void show_totals(const PortfolioTotals& totals);

    QLabel* lbl_avail;
    QLabel* lbl_used;
    QLabel* lbl_day_pl;
    QLabel* lbl_holdings_pl;

private:
    QLabel* add_figure(QHBoxLayout* row, const QString& caption, const QString& colour);
};

} // namespace kova
