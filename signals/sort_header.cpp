/*
 * Adds a keyboard cursor to a horizontal table header. The cursor is kept as a logical column
 * index; arrow keys move it, activation keys emit the same signal a mouse click does, and painting
 * frames it while the header has focus. Focus changes repaint the viewport so that the frame
 * appears and disappears.
 */
#include "sort_header.h"

#include <QKeyEvent>
#include <QPainter>

namespace kova {

SortHeader::SortHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setFocusPolicy(Qt::TabFocus);
}

void SortHeader::move_focus(int step) {
    // Stepping goes by on-screen position and skips hidden columns. With none left in that
    // direction, the cursor stays put.
    int visual = visualIndex(focused_);
    for (int i = visual + step; i >= 0 && i < count(); i += step) {
        if (!isSectionHidden(logicalIndex(i))) {
            focused_ = logicalIndex(i);
            viewport()->update();
            return;
        }
    }
}

void SortHeader::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        move_focus(-1);
        break;
    case Qt::Key_Right:
        move_focus(1);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focused_ >= 0 && focused_ < count())
            emit sectionClicked(focused_);
        break;
    default:
        QHeaderView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SortHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    QHeaderView::paintSection(painter, rect, logical_index);
    if (!hasFocus() || logical_index != focused_)
        return;
    painter->save();
    painter->setPen(QPen(QColor(QStringLiteral("#4FC3F7")), 2));
    painter->setBrush(Qt::NoBrush);
    // The two-pixel pen is centred on the line, so an inset of one keeps the frame inside its own
    // section.
    painter->drawRect(rect.adjusted(1, 1, -1, -1));
    painter->restore();
}

void SortHeader::focusInEvent(QFocusEvent* event) {
    QHeaderView::focusInEvent(event);
    viewport()->update();
}

void SortHeader::focusOutEvent(QFocusEvent* event) {
    QHeaderView::focusOutEvent(event);
    viewport()->update();
}

} // namespace kova
