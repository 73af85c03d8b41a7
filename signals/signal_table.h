#pragma once

#include "signal_display_row.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kova {

// What a row's controls ask for; each call names the entry the row shows at that moment.
struct SignalTableActions {
    std::function<void(const QString& code, const QString& key, const QString& qty)> qty_edited;
    std::function<void(QPushButton* btn, const QString& code, const QString& key)> toggle;
    std::function<void(const QString& code, const QString& key, const QString& name,
                       const QString& trans_type, const QString& exch)>
        manual;
};

// Redraws one signal table from display rows, reusing items and row controls so that the
// twice-a-second redraw stays cheap and never disturbs what the user is typing.
class SignalTable {
public:
    SignalTable(QTableWidget* table, SignalTableActions actions);

    QTableWidget* table() const { return table_; }
    // `strategy`: the page's strategy, for the header check.
    void fill(const std::vector<SignalDisplayRow>& rows, const QString& strategy);

private:
    // What a row's three controls act on; shared by them and updated in place on a rebind.
    struct Binding {
        QString code, key, name, exch;
    };
    struct RowControls {
        // What the text cells were last given: reading it back from the items costs more than
        // the rest of a redraw. The signal cell's colours likewise; other looks never change.
        QString texts[9];
        QColor signal_bg, signal_text;
        std::shared_ptr<Binding> binding = std::make_shared<Binding>();
        QPointer<QLineEdit> editor;
        QPointer<QPushButton> auto_switch;
        QPointer<QWidget> manual;
    };

    void ensure_headers(const QString& strategy);
    void fill_texts(int row, const SignalDisplayRow& d);
    void fill_controls(int row, const SignalDisplayRow& d);
    QLineEdit* make_editor(const QString& qty, const std::shared_ptr<Binding>& binding);
    QPushButton* make_switch(const SignalDisplayRow& d, const std::shared_ptr<Binding>& binding);
    QWidget* make_manual(const std::shared_ptr<Binding>& binding);

    QTableWidget* table_;
    // Shared with the controls' handlers, which may outlive a redraw.
    std::shared_ptr<const SignalTableActions> actions_;
    std::vector<RowControls> rows_;
};

} // namespace kova
