#pragma once

#include <QString>

namespace kova {

// Rupees as Indian traders read them: "₹1,23,456.78", "−₹1,234.50" (a real minus sign,
// U+2212). Two decimals, rounded as printf's %.2f rounds; an amount that rounds to zero shows
// no sign. Not a number at all: "—".
QString format_rupees(double amount);

// A price with the decimals of its market, without grouping, so that it can be typed back as
// it is shown (the modify dialog starts from it).
QString format_price(double price, int decimals = 2);

// Four for the currency segments, whose prices tick in 0.0025; two everywhere else (NSE and
// BSE cash, derivatives, commodities). Takes either broker's exchange code.
int price_decimals(const QString& exchange);

// A plain decimal text ("25000.5") shown as rupees; any other text is shown as it is.
QString rupees_from_text(const QString& text);

// How an amount reads: a gain, a loss, or nothing (what shows as ₹0.00).
enum class Tone { Neutral, Gain, Loss, Muted };
Tone amount_tone(double amount);

} // namespace kova
