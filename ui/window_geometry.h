#pragma once

#include "storage/window_placement.h"

#include <QRect>

#include <vector>

class QWidget;

namespace kova {

// The free area of each screen, as the window may be placed on it.
std::vector<QRect> free_screen_areas();

// Puts `window` where `placement` says, fitted onto `screens` so its title bar can be reached.
void place_window(QWidget& window, const WindowPlacement& placement,
                  const std::vector<QRect>& screens);

// Where `window` is now, as place_window takes it back, with the page it shows.
WindowPlacement placement_of(const QWidget& window, const QString& page);

} // namespace kova
