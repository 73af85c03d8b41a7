#include "return_keys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>

namespace kova {

namespace {

class ReturnPress : public QObject {
public:
    ReturnPress(QWidget* widget, QAbstractButton* button) : QObject(widget), button_(button) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        // A disabled button ignores the click: Return on the disclosure before the box is
        // ticked does nothing.
        if (button_)
            button_->click();
        return true;
    }

private:
    QPointer<QAbstractButton> button_;
};

} // namespace

void press_on_return(QWidget* widget, QAbstractButton* button) {
    new ReturnPress(widget, button);
}

} // namespace kova
