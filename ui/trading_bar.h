#pragma once

#include "storage/trading_stop.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace kova {

// Above every dashboard page: the control that stops automatic trading, the one that resumes
// it, the red banner shown while it is stopped, and the amber one shown while what the page
// shows of the broker is not live.
class TradingBar : public QFrame {
    Q_OBJECT
public:
    explicit TradingBar(QWidget* parent = nullptr);

    void show_stop(const TradingStop& stop);
    // Empty hides it.
    void show_broker(const QString& text);

    QLabel* lbl_banner;
    QLabel* lbl_broker;
    QPushButton* btn_stop;
    QPushButton* btn_resume;
};

} // namespace kova
