#pragma once

#include "storage/box_kind.h"

#include <QString>

class QWidget;

namespace kova {

// Every message box of the program goes through here, so tests can record them instead of
// blocking on a modal box.
class MessagePresenter {
public:
    using Kind = BoxKind;
    // Plain: shown exactly as given, so text from the server or a broker can never become
    // markup or a link. Rich: only for texts the program builds itself, with every part that
    // comes from outside escaped (QString::toHtmlEscaped); a line break still breaks the line.
    enum class Format { Plain, Rich };

    virtual ~MessagePresenter() = default;
    virtual void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
                      const QString& informative = QString(), Format format = Format::Plain) = 0;
    // Yes and No with No as the default; Escape or closing the box answers No. Plain text.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning that does not wait for the user: one window per parent whose text the next
    // notice replaces, so automatic trading never piles up boxes. Plain text.
    virtual void notify(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real, modal boxes.
class DialogMessagePresenter : public MessagePresenter {
public:
    void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
              const QString& informative = QString(), Format format = Format::Plain) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    void notify(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace kova
