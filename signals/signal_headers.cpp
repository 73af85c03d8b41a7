/*
 * Builds the twelve labels in the order of the signal_column enum, so a column's constant is also
 * the index of its label; a label moved or added here needs the same change there.
 */
#include "signal_headers.h"

namespace kova {

QStringList signal_table_headers(const QString& strategy) {
    // The match is exact; any other strategy, even an empty one, takes the general labels below.
    if (strategy == QLatin1String("DIR3"))
        return {
            QStringLiteral("Exchange"),  QStringLiteral("Code"),     QStringLiteral("Script"),
            QStringLiteral("LTP"),       QStringLiteral("DIR3"),     QStringLiteral("Count (3)"),
            QStringLiteral("Entry (3)"), QStringLiteral("Exit (3)"), QStringLiteral("DIR3 P/L"),
            QStringLiteral("Qty"),       QStringLiteral("Auto"),     QStringLiteral("Manual")};
    return {QStringLiteral("Exchange"),
            QStringLiteral("Code"),
            QStringLiteral("Script"),
            QStringLiteral("LTP"),
            strategy,
            QStringLiteral("Count"),
            QStringLiteral("Entry"),
            QStringLiteral("Exit"),
            strategy + QStringLiteral(" P/L"),
            QStringLiteral("Qty"),
            QStringLiteral("Auto"),
            QStringLiteral("Manual")};
}

} // namespace kova
