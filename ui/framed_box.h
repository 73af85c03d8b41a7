#pragma once

#include <QFrame>
#include <QStringList>

class QTableWidget;

namespace kova {

// A dark rounded panel. Labels inside take its border unless their own style says otherwise.
class FramedBox : public QFrame {
    Q_OBJECT
public:
    explicit FramedBox(QWidget* parent = nullptr);
};

// A table with the given headers: per-pixel horizontal scrolling, interactive widths, the last
// column stretched, no row numbers.
QTableWidget* create_table(const QStringList& headers, QWidget* parent = nullptr);

// A FramedBox with a bold title in `color` above the widget.
FramedBox* wrap_frame(const QString& title, const QString& color, QWidget* widget,
                      QWidget* parent = nullptr);

} // namespace kova
