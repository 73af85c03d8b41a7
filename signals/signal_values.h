#pragma once

#include "storage/json_text.h"

#include <QColor>
#include <QString>

namespace kova {

// A snapshot value as text: a string unchanged, a number in plain decimals (2450.5, 3045,
// 0.00001; never an exponent). Null, booleans, lists and records carry no usable value and
// read as "", so a malformed signal can never look like a buy or a sell.
QString value_text(const Json& value);

// The member `key` of a row as text; `fallback` only when the member is missing.
QString member_text(const Json& row, const char* key, const QString& fallback);

// The exchange in the vocabulary of `user_broker` ("ANGELONE" or "SHAREKHAN"); any other
// value, and any other broker, gives the value trimmed and upper-cased.
QString map_exchange(const QString& value, const QString& user_broker);

// The colour a row's colour text names, or an invalid colour for none. Alpha is dropped.
QColor parse_signal_color(const QString& text);

// What a signal asks for: "BUY" when it holds BUY or is the letter B, else "SELL" when it holds
// SELL or is the letter S, else "". Blanks and case are ignored.
QString signal_action(const QString& signal);

struct SignalColors {
    QColor background;
    QColor text;
};
// The signal cell's colours: the row's own colour when it parses, else green for a buy text,
// red for a sell text, transparent otherwise.
SignalColors signal_cell_colors(const QString& color_text, const QString& signal);

} // namespace kova
