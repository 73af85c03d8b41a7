/*
 * Builds a bar with a right-aligned row of stop and resume buttons above two message strips, one
 * for a trading stop and one for the broker. The constructor creates the widgets once; after that
 * the two show methods only change texts, visibility and the enabled state. Each strip is updated
 * on its own, so both can be visible together.
 */
#include "trading_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kova {

TradingBar::TradingBar(QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 0);
    layout->setSpacing(6);

    auto* row = new QHBoxLayout();
    row->addStretch();
    btn_stop = new QPushButton(QStringLiteral("Stop Auto-Trading"), this);
    btn_stop->setStyleSheet(QStringLiteral("QPushButton { background-color: #d32f2f; "
                                           "font-weight: bold; padding: 6px 14px; } "
                                           "QPushButton:disabled { background-color: #5a2a2a; "
                                           "color: #999; }"));
    btn_resume = new QPushButton(QStringLiteral("Resume Auto-Trading"), this);
    row->addWidget(btn_stop);
    row->addWidget(btn_resume);
    layout->addLayout(row);

    lbl_banner = new QLabel(this);
    lbl_banner->setTextFormat(Qt::PlainText); // the reason may come from the data file
    lbl_banner->setWordWrap(true);
    lbl_banner->setStyleSheet(QStringLiteral("background-color: #b71c1c; color: white; "
                                             "font-weight: bold; padding: 8px; "
                                             "border-radius: 4px;"));
    layout->addWidget(lbl_banner);

    lbl_broker = new QLabel(this);
    lbl_broker->setTextFormat(Qt::PlainText);
    lbl_broker->setWordWrap(true);
    // Dark text on amber: a warning that reads at a glance (contrast above 9:1).
    lbl_broker->setStyleSheet(QStringLiteral("background-color: #FFA500; color: #1e1e1e; "
                                             "font-weight: bold; padding: 6px; "
                                             "border-radius: 4px;"));
    layout->addWidget(lbl_broker);
    // These calls set the first visible state and use the labels and buttons made above, so they
    // must come last.
    show_stop(TradingStop());
    show_broker(QString());
}

void TradingBar::show_broker(const QString& text) {
    lbl_broker->setText(text);
    // An empty text hides the strip, which then takes no room in the layout.
    lbl_broker->setVisible(!text.isEmpty());
}

void TradingBar::show_stop(const TradingStop& stop) {
    lbl_banner->setText(stop.banner_text());
    lbl_banner->setVisible(stop.stopped);
    // The stop button stays in place and is only greyed out while trading is stopped; the resume
    // button appears just for that time.
    btn_stop->setEnabled(!stop.stopped);
    btn_resume->setVisible(stop.stopped);
}

} // namespace kova
