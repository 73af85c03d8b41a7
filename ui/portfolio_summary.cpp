/*
 * Shows four captioned amounts in a row: two for funds and two for profit and loss. Funds arrive
 * as text and keep a fixed colour, while the totals arrive as numbers and are coloured by their
 * tone at each update. The constructor creates the labels and then sends starting values through
 * the same two methods that later updates use.
 */
#include "portfolio_summary.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kova {

namespace {

// Shared by the first styling and by later colour changes, so that an amount keeps its size and
// weight when its colour changes.
QString figure_style(const QString& colour) {
    return QStringLiteral("font-size: 15pt; font-weight: bold; color: %1; border: none;")
        .arg(colour);
}

void show_amount(QLabel* label, double amount) {
    label->setText(format_rupees(amount));
    // A new style sheet polishes the label again: only when the sign changed.
    const QString style = figure_style(tone_colour(amount_tone(amount)).name());
    // The label's own style sheet serves as the record of the last colour, so no separate state
    // has to be kept in step.
    if (label->styleSheet() != style)
        label->setStyleSheet(style);
}

} // namespace

PortfolioSummary::PortfolioSummary(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(28);
    lbl_avail = add_figure(row, QStringLiteral("Available Funds"), QLatin1String(palette::gain));
    lbl_used = add_figure(row, QStringLiteral("Used Funds"), QLatin1String(palette::loss));
    // This colour is only a start: show_totals below replaces it with the one for the amount's
    // tone.
    lbl_day_pl = add_figure(row, QStringLiteral("Day P&L"), QLatin1String(palette::text));
    lbl_holdings_pl = add_figure(row, QStringLiteral("Holdings P&L"), QLatin1String(palette::text));
    row->addStretch();
    lbl_day_pl->setToolTip(QStringLiteral("The P&L of every net position of the day, those "
                                          "closed today included"));
    // The escapes are the minus and multiplication signs, written so that the source stays plain
    // ASCII.
    lbl_holdings_pl->setToolTip(QStringLiteral("(last price \u2212 average price) \u00d7 "
                                               "quantity, over all holdings"));
    // Has to follow the add_figure calls, since both methods write to the labels made there.
    show_funds(QStringLiteral("0.00"), QStringLiteral("0.00"));
    show_totals(PortfolioTotals());
}

// Returns the value label for later updates. The caption is not kept, as it does not change; both
// labels belong to the summary widget.
QLabel* PortfolioSummary::add_figure(QHBoxLayout* row, const QString& caption,
                                     const QString& colour) {
    auto* box = new QVBoxLayout();
    box->setSpacing(0);
    auto* title = new QLabel(caption, this);
    title->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt; border: none;").arg(palette::muted));
    auto* value = new QLabel(this);
    // A label guesses the format by default; fixed to plain, it shows a funds text as characters
    // and not as markup.
    value->setTextFormat(Qt::PlainText);
    value->setStyleSheet(figure_style(colour));
    box->addWidget(title);
    box->addWidget(value);
    // The inner layout was made without a parent, and the row takes ownership of it here.
    row->addLayout(box);
    return value;
}

// Sets the text alone, so the colours given in the constructor stay whatever the amounts are.
void PortfolioSummary::show_funds(const QString& available, const QString& used) {
    lbl_avail->setText(rupees_from_text(available));
    lbl_used->setText(rupees_from_text(used));
}

void PortfolioSummary::show_totals(const PortfolioTotals& totals) {
    show_amount(lbl_day_pl, totals.day_pl);
    show_amount(lbl_holdings_pl, totals.holdings_pl);
}

} // namespace kova
