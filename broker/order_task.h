#pragma once

#include <QString>

namespace kova {

// One market order waiting for the order worker.
struct OrderTask {
    QString code;
    QString name;
    QString trans_type; // "BUY" or "SELL"
    QString qty;
    QString exch;
    QString src; // who asked for it, for the log
};

} // namespace kova
