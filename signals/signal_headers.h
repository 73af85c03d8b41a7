#pragma once

#include <QStringList>

namespace kova {

// The columns of a signal table, in order.
namespace signal_column {
enum : int {
    exchange,
    code,
    script,
    ltp,
    signal,
    count,
    entry,
    exit,
    pl,
    qty,
    switch_,
    manual,
    total
};
} // namespace signal_column

// The twelve column labels of a signal table under a strategy.
QStringList signal_table_headers(const QString& strategy);

} // namespace kova
