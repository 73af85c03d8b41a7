#pragma once

#include <QObject>
#include <QPointer>

class QLineEdit;
class QListWidget;

namespace kova {

// The keyboard of a script search field: Up and Down walk the suggestions shown below it,
// Return picks the chosen one, and Return with no suggestion chosen asks for the add. Escape
// closes the suggestions.
class SearchKeys : public QObject {
    Q_OBJECT
public:
    SearchKeys(QLineEdit* field, QListWidget* suggestions);

signals:
    void picked(const QString& text);
    void add_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> field_;
    QPointer<QListWidget> suggestions_;
};

} // namespace kova
