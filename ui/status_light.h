#pragma once

#include <QLabel>

namespace kova {

// A round lamp: "red" for down, "green" for up.
class StatusLight : public QLabel {
    Q_OBJECT
public:
    explicit StatusLight(const QString& color = QStringLiteral("red"), int size = 14,
                         QWidget* parent = nullptr);
    void set_color(const QString& color);
    QString color() const { return color_; }

private:
    QString color_;
};

} // namespace kova
