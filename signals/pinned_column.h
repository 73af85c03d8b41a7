#pragma once

#include <QObject>

class QTableView;

namespace kova {

// Keeps one column of a table in view: while the table is scrolled sideways past that
// column's left edge, a copy of it (same model, same selection, same vertical scroll) stands
// at the table's left edge, so the user always sees which script a row is.
class PinnedColumn : public QObject {
    Q_OBJECT
public:
    PinnedColumn(QTableView* table, int column);

    QTableView* view() const { return view_; }
    // Shows or hides the copy and fits it to the column; call when widths, rows or the
    // horizontal scroll change (scrolling and resizing are followed by themselves).
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* table_;
    QObject* viewport_;
    QTableView* view_;
    int column_;
};

} // namespace kova
