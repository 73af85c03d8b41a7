#pragma once

#include "storage/trading_stop.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace kova {

// Above every dashboard page: the control that stops automatic trading, the one that resumes
// it, and the red banner shown while it is stopped.
class TradingBar : public QFrame {
    Q_OBJECT
public:
    explicit TradingBar(QWidget* parent = nullptr);

    void show_stop(const TradingStop& stop);

    QLabel* lbl_banner;
    QPushButton* btn_stop;
    QPushButton* btn_resume;
};

} // namespace kova
