#include "message_presenter.h"

#include <QMessageBox>
#include <QTime>

namespace kova {

namespace {

// A text with bold parts is shown as rich text, where a line break has to be spelt out; the
// box would otherwise take it for plain text whenever its first line has no tag.
QString shown(const QString& text) {
    if (!text.contains(QLatin1String("<b>")))
        return text;
    return QString(text).replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

} // namespace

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
    box.setText(shown(text));
    if (!informative.isEmpty())
        box.setInformativeText(shown(informative));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool DialogMessagePresenter::ask_yes_no(QWidget* parent, const QString& title,
                                        const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void DialogMessagePresenter::notify(QWidget* parent, const QString& title, const QString& text) {
    static const QString name = QStringLiteral("kova_notice");
    QMessageBox* box =
        parent ? parent->findChild<QMessageBox*>(name, Qt::FindDirectChildrenOnly) : nullptr;
    if (!box) {
        box = new QMessageBox(parent);
        box->setObjectName(name);
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowModality(Qt::NonModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
    }
    box->setWindowTitle(title);
    // The time tells a new notice from the one it replaces.
    box->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                 text);
    box->show();
    box->raise();
}

} // namespace kova
