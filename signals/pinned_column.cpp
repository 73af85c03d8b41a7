/*
 * Keeps one column of a table in sight by laying a second view over its left edge once the column
 * starts to scroll out. The overlay shares the table's model and selection while it is visible,
 * and the two vertical scroll bars drive each other. Horizontal scrolling, column resizing and
 * viewport resizing lead to update(), which decides whether to pin and copies the table's
 * geometry. The table must have a model by the time update() runs.
 */
#include "pinned_column.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace kova {

PinnedColumn::PinnedColumn(QTableView* table, int column)
    : QObject(table), table_(table), viewport_(table->viewport()), view_(new QTableView(table)),
      column_(column) {
    // It shows the table's selection; a click on it selects in the table, whole rows.
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    // The index can be used in the table directly because both views show the same model.
    // Auto-scroll is put back to what it was, not simply switched on.
    connect(view_, &QAbstractItemView::pressed, table, [table](const QModelIndex& index) {
        const bool scroll = table->hasAutoScroll();
        table->setAutoScroll(false); // the table stays scrolled where the user has it
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        table->setAutoScroll(scroll);
    });
    view_->setFocusPolicy(Qt::NoFocus);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTextElideMode(table->textElideMode());
    view_->setWordWrap(table->wordWrap());
    view_->setPalette(table->palette());
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is copied once, here, so the rows line up only if the table's default height is
    // set before and not changed after.
    view_->verticalHeader()->setDefaultSectionSize(table->verticalHeader()->defaultSectionSize());
    view_->horizontalHeader()->setSectionsClickable(true);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setStyleSheet(QStringLiteral("QTableView { background-color: #252526; gridline-color: "
                                        "#3e3e3e; border: none; border-right: 2px solid #666; }"));
    view_->hide();

    // The two connections do not loop, because a scroll bar emits valueChanged only when its value
    // really changes.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, view_->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, table->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, &PinnedColumn::update);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, &PinnedColumn::update);
    table->viewport()->installEventFilter(this);
}

bool PinnedColumn::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: the viewport still sends events while the table is half torn down.
    if (watched == viewport_ && event->type() == QEvent::Resize)
        update();
    return QObject::eventFilter(watched, event);
}

void PinnedColumn::update() {
    const int columns = table_->model()->columnCount();
    // A left edge at -1 already pins, even though most of the column is still visible; at 0 the
    // table shows it whole from the left and the overlay goes.
    const bool pin = column_ < columns && table_->columnViewportPosition(column_) < 0;
    if (!pin) {
        // Off the model while hidden: every cell a refresh changes would reach it too.
        if (view_->model()) {
            view_->hide();
            view_->setModel(nullptr);
        }
        return;
    }
    if (!view_->model()) {
        view_->setModel(table_->model());
        // Must follow setModel, which gives the view a selection model of its own; the table's
        // replaces it so that selected rows show in both.
        view_->setSelectionModel(table_->selectionModel());
    }
    // Checked at every update, since the model's columns may have changed. Only columns in the
    // wrong state are touched, which spares needless layout work.
    for (int c = 0; c < columns; ++c)
        if (view_->isColumnHidden(c) != (c != column_))
            view_->setColumnHidden(c, c != column_);
    const int width = table_->columnWidth(column_);
    view_->setColumnWidth(column_, width);
    QHeaderView* header = table_->horizontalHeader();
    view_->horizontalHeader()->setFixedHeight(header->height());
    view_->horizontalHeader()->setSortIndicatorShown(header->isSortIndicatorShown());
    view_->horizontalHeader()->setSortIndicator(header->sortIndicatorSection(),
                                                header->sortIndicatorOrder());
    const int frame = table_->frameWidth();
    // Starts right of the row header when that is visible, and is 2 wider than the column to fit
    // the border from the style sheet. With a frame of 1, no row header, a width of 80, a header
    // of 24 and a viewport of 300, it lies at 1,1 and measures 82 by 324.
    view_->setGeometry(frame + table_->verticalHeader()->width() *
                                   (table_->verticalHeader()->isVisible() ? 1 : 0),
                       frame, width + 2, header->height() + table_->viewport()->height());
    view_->show();
    view_->raise();
    // Laid out now, so that the rows stand where the table's are before the next click.
    view_->doItemsLayout();
    // Set after the layout, because a scroll bar clamps its value to its range and the range is
    // known only then. Scrolling done while the overlay had no model is caught up here.
    view_->verticalScrollBar()->setValue(table_->verticalScrollBar()->value());
}

} // namespace kova
