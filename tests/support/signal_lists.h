#pragma once

#include "storage/json_text.h"

#include <QString>

namespace kova::test {

// A signal snapshot whose Investment list holds one row: the script's code, name, exchange and
// last price, and `signal` under DIR2.
inline Json one_row_snapshot(const QString& signal, const QString& code = "3045",
                             const QString& name = "SBIN", const QString& exchange = "NSE",
                             double ltp = 812.5) {
    const Json row{{"SCRIPT CODE", to_std(code)},
                   {"SCRIPT NAME", to_std(name)},
                   {"EXCHANGE", to_std(exchange)},
                   {"LTP", ltp},
                   {"DIR2", to_std(signal)}};
    return Json::array({Json{{"tab_name", "Script 1"}, {"scripts", Json::array({row})}}});
}

} // namespace kova::test
