#pragma once

#include "signal_display_row.h"
#include "signal_order.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kova {

class PinnedColumn;

// What a row's controls ask for; each call names the entry the row shows at that moment.
struct SignalTableActions {
    std::function<void(const QString& code, const QString& key, const QString& qty)> qty_edited;
    std::function<void(QPushButton* btn, const QString& code, const QString& key)> toggle;
    std::function<void(const QString& code, const QString& key, const QString& name,
                       const QString& trans_type, const QString& exch)>
        manual;
};

// Redraws one signal table from display rows, reusing items and row controls so that the
// twice-a-second redraw stays cheap and never disturbs what the user is typing. Sorting by a
// header and filtering only change which row shows which script; every control is rebound
// to the script its row shows, and the selection follows the script the user selected.
// Controls are made only for the rows in reach of the view (rows_in_reach), and the rest as
// scrolling brings them there; one style sheet on the table gives all of them their look.
class SignalTable : public QObject {
    Q_OBJECT
public:
    SignalTable(QTableWidget* table, SignalTableActions actions);
    ~SignalTable() override;

    QTableWidget* table() const { return table_; }
    // `strategy`: the page's strategy, for the header check.
    void fill(const std::vector<SignalDisplayRow>& rows, const QString& strategy);

    // Keeps only rows whose script name or code holds the text; redrawn at once.
    void set_filter(const QString& text);
    // As a click on the column's header: ascending, then descending, then the server's order.
    void sort_by_column(int column);
    const SignalSort& sort() const { return sort_; }
    // Whether prices are live; while they are not, the LTP and signal cells are dimmed.
    void set_live(bool live);
    bool live() const { return live_; }

    // Orders "BUY" or "SELL" of the selected row's script, as its "B" or "S" button would;
    // false when no row is selected.
    bool trade_selected(const QString& trans_type);
    // The script code the selected row shows; empty when none is selected.
    QString selected_code() const;

    PinnedColumn* pinned_script() const { return pinned_; }

    // Shows an automatic-trading switch on (green) or off (grey).
    static void show_switch_state(QPushButton* btn, bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
        bool dimmed = false;
        std::shared_ptr<Binding> binding = std::make_shared<Binding>();
        QPointer<QLineEdit> editor;
        QPointer<QPushButton> auto_switch;
        QPointer<QWidget> manual;
    };

    void redraw();
    void ensure_headers(const QString& strategy);
    void fill_texts(int row, const SignalDisplayRow& d);
    // `in_reach`: the row is in or near the view, so it gets controls if it has none.
    void fill_controls(int row, const SignalDisplayRow& d, bool in_reach);
    // The rows [first, end) that have controls, or get them now or at the next redraw.
    std::pair<int, int> rows_in_reach() const;
    void make_controls_in_reach();
    QLineEdit* make_editor(const QString& qty, const std::shared_ptr<Binding>& binding);
    QPushButton* make_switch(const SignalDisplayRow& d, const std::shared_ptr<Binding>& binding);
    QWidget* make_manual(const std::shared_ptr<Binding>& binding);
    void size_columns();
    void remember_selection();
    void restore_selection();
    int selected_row() const;

    QTableWidget* table_;
    // Shared with the controls' handlers, which may outlive a redraw.
    std::shared_ptr<const SignalTableActions> actions_;
    std::vector<RowControls> rows_;
    // The last rows given, for redraws between refreshes (a sort, a filter, the live state).
    std::vector<SignalDisplayRow> data_;
    // Which of data_ each row shows.
    std::vector<int> order_;
    QString strategy_;
    QString filter_;
    SignalSort sort_;
    bool live_ = true;
    // The script the user selected, followed through sorting and refreshes.
    QString selected_code_, selected_key_;
    bool restoring_selection_ = false;
    // The longest text of each text column among the rows shown, and its length.
    int longest_[9] = {};
    QString widest_text_[9];
    QFont plain_font_, bold_font_;
    // What each column needs for its label and controls, and each text column's widest text
    // as last measured: measuring every tick costs more than the rest of a quiet refresh.
    int least_widths_[12] = {};
    bool least_widths_known_ = false;
    QString measured_text_[9];
    int measured_width_[9] = {};
    // Columns shrink at most once in this many sizings (about a minute of refreshes).
    static constexpr int fills_between_shrinks = 120;
    int fills_since_shrink_ = fills_between_shrinks;
    PinnedColumn* pinned_ = nullptr;
};

} // namespace kova
