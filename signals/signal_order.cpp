/*
 * Works out which rows a signal table shows and in what order, without moving the rows: the result
 * is a list of indices. Rows are filtered first, then each one kept is reduced to a single key for
 * the chosen column, and the sort compares only those keys. Header clicks are handled apart from
 * this, by deriving a new SignalSort to pass in with the next call.
 */
#include "signal_order.h"

#include "signal_headers.h"
#include "signal_values.h"

#include <algorithm>

namespace kova {

namespace {

namespace col = signal_column;

// A cell reduced to what it sorts by: a rank first (numbers before texts, blanks last), then
// the number or the text.
struct SortKey {
    int rank = 0;
    // For a signal this holds its group, so groups are compared before texts.
    double number = 0;
    QString text;
};

enum Rank { number_rank = 0, text_rank = 1, blank_rank = 2 };

SortKey plain_key(const QString& cell) {
    const QString t = cell.trimmed();
    if (t.isEmpty())
        return {blank_rank, 0, QString()};
    bool ok = false;
    const double n = t.toDouble(&ok);
    if (ok)
        return {number_rank, n, QString()};
    return {text_rank, 0, t};
}

// Signals group by what they ask for: buys, then sells, then the rest, each by its text.
SortKey signal_key(const QString& signal) {
    const QString t = signal.trimmed();
    if (t.isEmpty())
        return {blank_rank, 0, QString()};
    const QString action = signal_action(t);
    const double group = action == QLatin1String("BUY")    ? 0
                         : action == QLatin1String("SELL") ? 1
                                                           : 2;
    return {text_rank, group, t};
}

SortKey key_of(const SignalDisplayRow& d, int column) {
    switch (column) {
    case col::exchange:
        return {text_rank, 0, d.text_exch};
    case col::code:
        return plain_key(d.script_code);
    case col::script:
        return {text_rank, 0, d.text_script};
    case col::ltp:
        return plain_key(d.text_ltp);
    case col::signal:
        return signal_key(d.text_signal);
    case col::count:
        return plain_key(d.text_count);
    case col::entry:
        return plain_key(d.text_entry);
    case col::exit:
        return plain_key(d.text_exit);
    case col::pl:
        return plain_key(d.text_pl);
    case col::qty:
        return plain_key(d.text_qty);
    case col::switch_:
        // Scripts on automatic first.
        return {number_rank, d.btn_text == QLatin1String("Active") ? 0.0 : 1.0, QString()};
    // Not reached when sorting, as signal_display_order returns early for a column that is not
    // sortable.
    default:
        return {};
    }
}

// <0, 0 or >0 as a sorts before, with or after b in ascending order; blanks aside.
int compare_keys(const SortKey& a, const SortKey& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    if (a.number != b.number)
        return a.number < b.number ? -1 : 1;
    return a.text.compare(b.text, Qt::CaseInsensitive);
}

} // namespace

SignalSort SignalSort::clicked(int section) const {
    // A click on a column that cannot sort leaves the current order as it was.
    if (!signal_column_sortable(section))
        return *this;
    if (section != column)
        return {section, Qt::AscendingOrder};
    if (order == Qt::AscendingOrder)
        return {section, Qt::DescendingOrder};
    return {};
}

bool signal_column_sortable(int column) {
    return column >= 0 && column < col::manual;
}

std::vector<int> signal_display_order(const std::vector<SignalDisplayRow>& rows,
                                      const SignalSort& sort, const QString& filter) {
    const QString wanted = filter.trimmed();
    std::vector<int> order;
    order.reserve(rows.size());
    for (int i = 0; i < int(rows.size()); ++i) {
        const SignalDisplayRow& d = rows[size_t(i)];
        if (wanted.isEmpty() || d.text_script.contains(wanted, Qt::CaseInsensitive) ||
            d.script_code.contains(wanted, Qt::CaseInsensitive))
            order.push_back(i);
    }
    if (!sort.active() || !signal_column_sortable(sort.column))
        return order;

    // Indexed by row number, like `rows`, not by position in `order`; the keys of rows filtered
    // out stay at their defaults and are not read.
    std::vector<SortKey> keys(rows.size());
    for (int i : order)
        keys[size_t(i)] = key_of(rows[size_t(i)], sort.column);
    const bool descending = sort.order == Qt::DescendingOrder;
    // `order` starts in server order and the sort is stable, so ties keep that order. Descending
    // swaps the test instead of reversing the result, which would turn ties around and bring
    // blanks to the front.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const SortKey& ka = keys[size_t(a)];
        const SortKey& kb = keys[size_t(b)];
        // Blanks stay at the end whichever way the column runs.
        if ((ka.rank == blank_rank) != (kb.rank == blank_rank))
            return kb.rank == blank_rank;
        const int c = compare_keys(ka, kb);
        return descending ? c > 0 : c < 0;
    });
    return order;
}

} // namespace kova
