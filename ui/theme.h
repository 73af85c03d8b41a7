#pragma once

#include "storage/money_text.h"

#include <QColor>
#include <QString>

namespace kova {

// The dark theme set on the main window; it reaches every screen and dialog over it.
QString theme_style_sheet();

// "Segoe UI" is missing on most Linux desktops: map it to the closest sans-serif present.
void install_font_fallbacks();

// The theme's backgrounds, and the text colours that carry meaning on them. Every text colour
// reads at 4.5:1 or better on every background (WCAG AA for normal text).
namespace palette {
inline constexpr const char* window = "#1e1e1e";
inline constexpr const char* panel = "#252526"; // framed boxes and tables
inline constexpr const char* sidebar = "#2d2d2d";
inline constexpr const char* header = "#333333"; // table header sections

inline constexpr const char* text = "#ffffff";
inline constexpr const char* gain = "#4CAF50"; // profit, buy, done, up
inline constexpr const char* loss = "#FF6B6B"; // loss, sell, refused, down
inline constexpr const char* muted = "#9E9E9E";
inline constexpr const char* warning = "#FFA500";
inline constexpr const char* info = "#64B5F6";
inline constexpr const char* history = "#B0BEC5";
} // namespace palette

QColor tone_colour(Tone tone);

// The readable form of the colour names the status texts are given ("green", "red", "blue");
// any other colour (orange reads already) as it is.
QString readable_text_colour(const QString& name);

// WCAG 2's contrast ratio of two opaque colours, from 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b);

} // namespace kova
