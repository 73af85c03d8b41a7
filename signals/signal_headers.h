#pragma once

#include <QStringList>

namespace kova {

// The twelve column labels of a signal table under a strategy.
QStringList signal_table_headers(const QString& strategy);

} // namespace kova
