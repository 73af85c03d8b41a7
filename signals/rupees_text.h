#pragma once

#include <QString>

namespace kova {

// An amount as rupees with Indian digit grouping and two decimals: ₹1,23,456.78, −₹1,234.50.
// A stand-in for the one money formatter every screen is to share; only the order
// confirmation uses it.
QString rupees_text(double amount);

} // namespace kova
