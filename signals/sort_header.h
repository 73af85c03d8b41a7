#pragma once

#include <QHeaderView>

namespace kova {

// A table's column headers that the keyboard reaches too: Tab lands on them, Left and Right
// choose a column (framed while the headers have the focus), and Space or Return acts as a
// click on it.
class SortHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit SortHeader(QWidget* parent = nullptr);

    int focused_section() const { return focused_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void move_focus(int step);

    int focused_ = 0;
};

} // namespace kova
