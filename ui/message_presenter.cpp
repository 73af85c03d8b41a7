#include "message_presenter.h"

#include <QMessageBox>

namespace kova {

void DialogMessagePresenter::show(QWidget* parent, Kind kind, const QString& title,
                                  const QString& text, const QString& informative) {
    QMessageBox box(parent);
    switch (kind) {
    case Kind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Kind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Kind::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setWindowTitle(title);
    box.setText(text);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool DialogMessagePresenter::ask_yes_no(QWidget* parent, const QString& title,
                                        const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace kova
