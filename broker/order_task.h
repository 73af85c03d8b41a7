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
    QString src;    // the strategy key of an automatic order; empty for one made by hand
    QString mobile; // the user it was made for; only that user's credentials may place it
};

} // namespace kova
