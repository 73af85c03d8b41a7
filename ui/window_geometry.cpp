#include "window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kova {

std::vector<QRect> free_screen_areas() {
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    return screens;
}

void place_window(QWidget& window, const WindowPlacement& placement,
                  const std::vector<QRect>& screens) {
    if (!placement.geometry.isValid())
        return;
    const QRect place = fit_on_screens(placement.geometry, screens, window.minimumSize());
    window.move(place.topLeft()); // where the frame goes, so the title bar is on the screen
    window.resize(place.size());
    if (placement.maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

WindowPlacement placement_of(const QWidget& window, const QString& page) {
    // The frame's corner and the inside's size, as move() and resize() take them back.
    const bool maximized = window.isMaximized();
    const QRect inside = maximized ? window.normalGeometry() : window.geometry();
    const QPoint frame_offset = window.geometry().topLeft() - window.pos();
    return WindowPlacement{QRect(inside.topLeft() - frame_offset, inside.size()), maximized, page};
}

} // namespace kova
