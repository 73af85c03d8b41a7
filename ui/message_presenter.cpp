/*
 * Shows messages and questions in Qt message boxes. Two of the calls run a modal box and return
 * once the user has answered; the third keeps one non-modal box per parent and rewrites it. All
 * three pass their texts through one helper, which settles the text format and the handling of
 * links.
 */
#include "message_presenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>

namespace kova {

namespace {

// A message box guesses plain or rich text from the first line and opens links in the
// browser; both labels are set to the given format, with links left inert.
void set_texts(QMessageBox& box, const QString& text, const QString& informative,
               MessagePresenter::Format format) {
    const bool rich = format == MessagePresenter::Format::Rich;
    // Rich text ignores a line break, so it is spelt out.
    const auto shown = [rich](const QString& t) {
        // Works on a copy, so the caller's text stays as it was: "a\nb" is shown as "a<br>b" in
        // rich text.
        return rich ? QString(t).replace(QLatin1Char('\n'), QLatin1String("<br>")) : t;
    };
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    box.setText(shown(text));
    // Must come before the loop below: the box creates its informative label when it is first
    // given such a text.
    if (!informative.isEmpty())
        box.setInformativeText(shown(informative));
    for (QLabel* label : box.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        // These are the object names Qt gives its own two text labels; other labels, such as the
        // one holding the icon, are left alone.
        if (name != QLatin1String("qt_msgbox_label") &&
            name != QLatin1String("qt_msgbox_informativelabel"))
            continue;
        label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

} // namespace

void DialogMessagePresenter::show(QWidget* parent, Kind kind, const QString& title,
                                  const QString& text, const QString& informative, Format format) {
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
    box.setStandardButtons(QMessageBox::Ok);
    set_texts(box, text, informative, format);
    // Blocks in a nested event loop until the box is closed, so other events are still handled
    // meanwhile.
    box.exec();
}

bool DialogMessagePresenter::ask_yes_no(QWidget* parent, const QString& title,
                                        const QString& text) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(title);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter pressed straight away answers No, so a stray key cannot confirm.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    set_texts(box, text, QString(), Format::Plain);
    return box.exec() == QMessageBox::Yes;
}

void DialogMessagePresenter::notify(QWidget* parent, const QString& title, const QString& text) {
    // The object name is how a later call finds the box that is still open.
    static const QString name = QStringLiteral("kova_notice");
    // Only direct children count, so a notice belonging to a nested widget is not taken over.
    // Without a parent there is nothing to search, and each call opens a new box.
    QMessageBox* box =
        parent ? parent->findChild<QMessageBox*>(name, Qt::FindDirectChildrenOnly) : nullptr;
    if (!box) {
        box = new QMessageBox(parent);
        box->setObjectName(name);
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowModality(Qt::NonModal);
        // Closing frees the box, so the next notice finds none and builds a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
    }
    box->setWindowTitle(title);
    // The time tells a new notice from the one it replaces.
    set_texts(*box,
              QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                  text,
              QString(), Format::Plain);
    box->show();
    // A box that is already open may lie behind other windows, and show() alone would not bring it
    // forward.
    box->raise();
}

} // namespace kova
