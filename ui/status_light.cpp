#include "status_light.h"

namespace kova {

StatusLight::StatusLight(const QString& color, int size, QWidget* parent) : QLabel(parent) {
    setFixedSize(size, size);
    set_color(color);
}

void StatusLight::set_color(const QString& color) {
    color_ = color;
    // The radius stays 7 px whatever the size: the lamp is only round at its default size.
    setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 7px; border: 1px solid #111;")
            .arg(color));
}

} // namespace kova
