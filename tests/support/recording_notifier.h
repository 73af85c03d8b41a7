#pragma once

#include "ui/desktop_notifier.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kova::test {

// Records every desktop notification (title, text) instead of raising it.
class RecordingNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& text) override { shown.append({title, text}); }

    QStringList titles() const {
        QStringList out;
        for (const auto& n : shown)
            out << n.first;
        return out;
    }

    QList<QPair<QString, QString>> shown;
};

} // namespace kova::test
