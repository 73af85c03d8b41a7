#pragma once

#include "ui/message_presenter.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>

namespace kova::test {

// Records every box instead of showing it, and answers questions from a script
// (No when the script has run out, like Escape on a real box).
class RecordingPresenter : public MessagePresenter {
public:
    struct Box {
        Kind kind;
        QString title;
        QString text;
        QString informative;
        QPointer<QWidget> parent;
        Format format = Format::Plain;
    };

    void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
              const QString& informative, Format format) override {
        boxes.append({kind, title, text, informative, parent, format});
    }

    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        questions.append({Kind::Information, title, text, QString(), nullptr});
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void notify(QWidget* parent, const QString& title, const QString& text) override {
        notices.append({Kind::Warning, title, text, QString(), parent});
    }

    QList<Box> boxes;
    QList<Box> questions;
    QList<Box> notices;
    std::deque<bool> answers;
};

} // namespace kova::test
