#pragma once

#include "signal_display_row.h"

#include <Qt>

#include <vector>

namespace kova {

// How the user asked a signal table to be ordered; column -1 keeps the server's order.
struct SignalSort {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;

    bool active() const { return column >= 0; }
    // A click on a header: a new column sorts ascending, the same one reverses, and a third
    // click goes back to the server's order.
    SignalSort clicked(int section) const;
};

// Whether a click on the column's header sorts (the "B"/"S" column has nothing to sort by).
bool signal_column_sortable(int column);

// The rows to show, as indices into `rows`, in the order to show them: only those whose
// script name or code holds `filter` (case ignored; a blank filter keeps every row), sorted
// by the column when one is chosen. Numbers sort as numbers, signals by buy, sell, other;
// empty cells go last either way, and rows that compare equal keep the server's order.
std::vector<int> signal_display_order(const std::vector<SignalDisplayRow>& rows,
                                      const SignalSort& sort, const QString& filter);

} // namespace kova
