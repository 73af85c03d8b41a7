/*
 * Filters the key presses of a line edit and turns them into moves in a suggestion list or into
 * signals, so the focus can stay in the field while the list is walked.
 */
#include "search_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

namespace kova {

SearchKeys::SearchKeys(QLineEdit* field, QListWidget* suggestions)
    : QObject(field), field_(field), suggestions_(suggestions) {
    field->installEventFilter(this);
}

bool SearchKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress || !suggestions_)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool open = suggestions_->isVisible() && suggestions_->count() > 0;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        if (!open)
            return false;
        const int step = key->key() == Qt::Key_Down ? 1 : -1;
        // With no current row (-1) either arrow selects row 0. Otherwise the step is clamped, not
        // wrapped: with 5 suggestions, Down on row 4 stays on row 4.
        const int row =
            suggestions_->currentRow() < 0
                ? 0
                : qBound(0, suggestions_->currentRow() + step, suggestions_->count() - 1);
        suggestions_->setCurrentRow(row);
        suggestions_->scrollToItem(suggestions_->currentItem());
        return true;
    }
    case Qt::Key_Escape:
        if (!open)
            return false;
        suggestions_->hide();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Hiding the list leaves its current item set, so without the test of `open` Return would
        // pick from a closed list.
        if (open && suggestions_->currentItem())
            emit picked(suggestions_->currentItem()->text());
        else
            emit add_requested();
        return true;
    default:
        return false;
    }
}

} // namespace kova
