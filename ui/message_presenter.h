#pragma once

#include <QString>

class QWidget;

namespace kova {

// Every message box of the program goes through here, so tests can record them instead of
// blocking on a modal box.
class MessagePresenter {
public:
    enum class Kind { Information, Warning, Critical };

    virtual ~MessagePresenter() = default;
    virtual void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
                      const QString& informative = QString()) = 0;
    // Yes and No with No as the default; Escape or closing the box answers No.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning that does not wait for the user: one window per parent whose text the next
    // notice replaces, so automatic trading never piles up boxes.
    virtual void notify(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The real, modal boxes.
class DialogMessagePresenter : public MessagePresenter {
public:
    void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
              const QString& informative = QString()) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    void notify(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace kova
