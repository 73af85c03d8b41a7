#pragma once

#include <QString>

namespace kova {

// The dark theme set on the main window; it reaches every screen and dialog over it.
QString theme_style_sheet();

// "Segoe UI" is missing on most Linux desktops: map it to the closest sans-serif present.
void install_font_fallbacks();

} // namespace kova
