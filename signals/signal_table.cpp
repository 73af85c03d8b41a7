#include "signal_table.h"

#include "pinned_column.h"
#include "signal_headers.h"
#include "sort_header.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace kova {

namespace {

namespace col = signal_column;

// Room around a cell's or a header's text, and for the sort arrow of the sorted column.
constexpr int cell_padding = 10;
constexpr int header_padding = 12;
constexpr int sort_arrow = 16;
constexpr int shrink_slack = 16;
// Narrower than this, a script name says too little even in the middle-elided form.
constexpr int script_min_width = 110;

// The look of every row's controls, set once on the table. A style sheet on each control would
// give each its own style to make and polish: thousands of rows took the first refresh most of
// a second. The switch's colour follows its `state` property.
const char* const controls_style_sheet =
    "QLineEdit#signal_qty { border: 1px solid #555; background: #333; color: white; }\n"
    "QPushButton#signal_switch { border-radius: 3px; font-weight: bold; color: white; }\n"
    "QPushButton#signal_switch[state=\"on\"] { background-color: #2E7D32; }\n"
    "QPushButton#signal_switch[state=\"off\"] { background-color: #444; }\n"
    "QPushButton#signal_buy { background-color: green; font-weight: bold; color: white; }\n"
    "QPushButton#signal_sell { background-color: red; font-weight: bold; color: white; }\n";

struct CellLook {
    QFont font;
    QBrush text;
    QBrush background;
};

// Prices that are not live stay readable but plainly faded.
QColor dimmed(const QColor& c, double keep) {
    QColor d = c;
    d.setAlphaF(c.alphaF() * keep);
    return d;
}

} // namespace

SignalTable::SignalTable(QTableWidget* table, SignalTableActions actions)
    : table_(table), actions_(std::make_shared<const SignalTableActions>(std::move(actions))),
      plain_font_(QStringLiteral("Segoe UI"), 10, QFont::Normal),
      bold_font_(QStringLiteral("Arial"), 10, QFont::Bold) {
    table_->setStyleSheet(table_->styleSheet() + QLatin1String(controls_style_sheet));
    auto* header = new SortHeader(table_);
    table_->setHorizontalHeader(header);
    // Widths follow the content (size_columns); the script name takes what is left.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    header->setToolTip(QStringLiteral(
        "Click a column to sort by it, again to reverse, a third time for the server's order.\n"
        "Keyboard: Tab to these headers, Left/Right to choose a column, Space to sort."));
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table instead of walking thousands of cells.
    table_->setTabKeyNavigation(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setWordWrap(false);
    // See-through, so a selected row still shows its signal colour.
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Highlight, QColor(0, 122, 204, 110));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    table_->setPalette(palette);

    connect(header, &QHeaderView::sectionClicked, this, &SignalTable::sort_by_column);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SignalTable::remember_selection);
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SignalTable::make_controls_in_reach);
    // New labels (another strategy) may leave columns far too wide: those shrink at once.
    connect(table_->model(), &QAbstractItemModel::headerDataChanged, this, [this] {
        fills_since_shrink_ = fills_between_shrinks;
        least_widths_known_ = false;
        size_columns();
    });
    table_->viewport()->installEventFilter(this);
    table_->installEventFilter(this);

    pinned_ = new PinnedColumn(table_, col::script);
    connect(pinned_->view()->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &SignalTable::sort_by_column);

    // The headers come just before the rows in the Tab order.
    if (QWidget* before = table_->previousInFocusChain(); before && before != header)
        QWidget::setTabOrder(before, header);
    QWidget::setTabOrder(header, table_);
}

SignalTable::~SignalTable() = default;

void SignalTable::fill(const std::vector<SignalDisplayRow>& rows, const QString& strategy) {
    data_ = rows;
    strategy_ = strategy;
    redraw();
}

void SignalTable::set_filter(const QString& text) {
    if (text == filter_)
        return;
    filter_ = text;
    redraw();
}

void SignalTable::sort_by_column(int column) {
    sort_ = sort_.clicked(column);
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(sort_.active());
    header->setSortIndicator(sort_.active() ? sort_.column : -1, sort_.order);
    least_widths_known_ = false; // the arrow moves
    redraw();
}

void SignalTable::set_live(bool live) {
    if (live == live_)
        return;
    live_ = live;
    redraw();
}

void SignalTable::redraw() {
    ensure_headers(strategy_.isEmpty() ? QStringLiteral("DIR2") : strategy_);
    order_ = signal_display_order(data_, sort_, filter_);
    const int n = int(order_.size());
    // Rows that go take their selection with them; the script selected is kept for later.
    restoring_selection_ = true;
    table_->setRowCount(n);
    rows_.resize(size_t(n));
    std::fill(std::begin(longest_), std::end(longest_), 0);
    for (QString& t : widest_text_)
        t.clear();
    const auto [first, end] = rows_in_reach();
    for (int r = 0; r < n; ++r) {
        const SignalDisplayRow& d = data_[size_t(order_[size_t(r)])];
        fill_texts(r, d);
        fill_controls(r, d, r >= first && r < end);
    }
    size_columns();
    restore_selection();
    restoring_selection_ = false;
    pinned_->update();
}

void SignalTable::ensure_headers(const QString& strategy) {
    const QTableWidgetItem* h =
        table_->columnCount() == 12 ? table_->horizontalHeaderItem(4) : nullptr;
    if (h && h->text() == strategy)
        return;
    table_->setColumnCount(12);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Exch"), QStringLiteral("Code"), QStringLiteral("Script"),
         QStringLiteral("LTP"), strategy, QStringLiteral("Count"), QStringLiteral("Entry"),
         QStringLiteral("Exit"), QStringLiteral("P/L"), QStringLiteral("Qty"),
         QStringLiteral("Auto"), QStringLiteral("Action")});
    table_->verticalHeader()->hide();
}

void SignalTable::fill_texts(int r, const SignalDisplayRow& d) {
    static const CellLook plain{QFont(QStringLiteral("Segoe UI"), 10, QFont::Normal),
                                QBrush(Qt::white), QBrush(Qt::transparent)};
    static const CellLook ltp{QFont(QStringLiteral("Arial"), 10, QFont::Bold),
                              QBrush(QColor(QStringLiteral("orange"))), QBrush(Qt::transparent)};
    static const QBrush ltp_dimmed(dimmed(QColor(QStringLiteral("orange")), 0.4));

    RowControls& rc = rows_[size_t(r)];
    const bool dim = !live_;
    const QString* texts[9] = {&d.text_exch,  &d.script_code, &d.text_script,
                               &d.text_ltp,   &d.text_signal, &d.text_count,
                               &d.text_entry, &d.text_exit,   &d.text_pl};
    for (int c = 0; c < 9; ++c) {
        const QString& text = *texts[c];
        if (text.size() > longest_[c]) {
            longest_[c] = text.size();
            widest_text_[c] = text;
        }
        QTableWidgetItem* item = table_->item(r, c);
        const bool made = !item;
        bool changed = made;
        if (made) {
            item = new QTableWidgetItem(text);
            // Any edit would be gone at the next redraw, so cells are read-only.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table_->setItem(r, c, item);
            rc.texts[c] = text;
        } else if (rc.texts[c] != text) {
            item->setText(text);
            rc.texts[c] = text;
            changed = true;
        }
        // A long name is cut in the middle; the whole of it is a hover away.
        if (c == col::script && changed)
            item->setToolTip(text);
        // Only this class styles these items, so a look is set when it was never set or when it
        // differs from the one last set; re-setting an equal look would change nothing.
        if (c == col::signal) {
            const QColor bg = dim ? dimmed(d.signal_bg_color, 0.35) : d.signal_bg_color;
            const QColor fg = dim ? dimmed(d.signal_text_color, 0.5) : d.signal_text_color;
            if (made || rc.signal_bg != bg || rc.signal_text != fg) {
                item->setTextAlignment(Qt::AlignCenter);
                item->setFont(ltp.font);
                item->setForeground(QBrush(fg));
                item->setBackground(QBrush(bg));
                rc.signal_bg = bg;
                rc.signal_text = fg;
            }
        } else if (made) {
            const CellLook& look = c == col::ltp ? ltp : plain;
            item->setTextAlignment(Qt::AlignCenter);
            item->setFont(look.font);
            item->setForeground(c == col::ltp && dim ? ltp_dimmed : look.text);
            item->setBackground(look.background);
        } else if (c == col::ltp && rc.dimmed != dim) {
            item->setForeground(dim ? ltp_dimmed : ltp.text);
        }
    }
    rc.dimmed = dim;
}

void SignalTable::fill_controls(int r, const SignalDisplayRow& d, bool in_reach) {
    RowControls& rc = rows_[size_t(r)];
    Binding& b = *rc.binding;
    const bool entry_changed = b.code != d.script_code || b.key != d.strategy_name;
    if (entry_changed || b.name != d.text_script || b.exch != d.text_exch)
        b = Binding{d.script_code, d.strategy_name, d.text_script, d.text_exch};
    // The three are made together; a row far from the view gets them when it comes near.
    if (!rc.editor && !in_reach)
        return;

    // Rows go only from the end, together with their RowControls, so a control that is still
    // recorded is still in its cell.
    if (!rc.editor) {
        rc.editor = make_editor(d.text_qty, rc.binding);
        table_->setCellWidget(r, col::qty, rc.editor);
    } else if (rc.editor->text() != d.text_qty && (entry_changed || !rc.editor->hasFocus())) {
        // The editor the user is typing in keeps its text; any other shows what orders carry.
        rc.editor->setText(d.text_qty);
    }

    if (!rc.auto_switch || rc.auto_switch->text() != d.btn_text) {
        rc.auto_switch = make_switch(d, rc.binding);
        table_->setCellWidget(r, col::switch_, rc.auto_switch);
    }

    if (!rc.manual) {
        rc.manual = make_manual(rc.binding);
        table_->setCellWidget(r, col::manual, rc.manual);
    }
}

std::pair<int, int> SignalTable::rows_in_reach() const {
    // The rows in view and below them as many as a view the height of the screen holds: a
    // hidden page shown, or a window made taller, finds them ready. Scrolling makes the rest.
    const int n = table_->rowCount();
    int height = table_->viewport()->height();
    if (const QScreen* screen = table_->screen())
        height = std::max(height, screen->availableGeometry().height());
    const int span = height / std::max(1, table_->verticalHeader()->defaultSectionSize()) + 2;
    int first = table_->rowAt(0);
    if (first < 0) // scrolled past rows just dropped: the view is about to come back to the end
        first = std::max(0, n - span);
    return {first, std::min(n, first + span)};
}

void SignalTable::make_controls_in_reach() {
    const auto [first, end] = rows_in_reach();
    // Also called while a redraw changes the row count, before rows_ has caught up.
    const int n = int(std::min(order_.size(), rows_.size()));
    for (int r = first; r < end && r < n; ++r)
        if (!rows_[size_t(r)].editor)
            fill_controls(r, data_[size_t(order_[size_t(r)])], true);
}

void SignalTable::show_switch_state(QPushButton* btn, bool on) {
    const QString state = on ? QStringLiteral("on") : QStringLiteral("off");
    if (btn->property("state").toString() == state)
        return;
    btn->setProperty("state", state);
    // The sheet reads properties when it polishes, so a new state needs a new polish.
    btn->style()->unpolish(btn);
    btn->style()->polish(btn);
    btn->update();
}

QLineEdit* SignalTable::make_editor(const QString& qty, const std::shared_ptr<Binding>& binding) {
    auto* editor = new QLineEdit(qty);
    editor->setObjectName(QStringLiteral("signal_qty"));
    editor->setAlignment(Qt::AlignCenter);
    // Reached by a click; Tab passes the table's thousands of editors by.
    editor->setFocusPolicy(Qt::ClickFocus);
    // textEdited: only the user's changes save; a redraw filling in another entry's qty does not.
    QObject::connect(editor, &QLineEdit::textEdited, editor,
                     [actions = actions_, binding](const QString& text) {
                         if (actions->qty_edited)
                             actions->qty_edited(binding->code, binding->key, text);
                     });
    return editor;
}

QPushButton* SignalTable::make_switch(const SignalDisplayRow& d,
                                      const std::shared_ptr<Binding>& binding) {
    auto* btn = new QPushButton(d.btn_text);
    btn->setObjectName(QStringLiteral("signal_switch"));
    // Set before the first polish, which is when the sheet reads it: the colour `btn_style`
    // names comes from the table's sheet.
    btn->setProperty("state", d.btn_text == QLatin1String("Active") ? QStringLiteral("on")
                                                                    : QStringLiteral("off"));
    btn->setFocusPolicy(Qt::NoFocus);
    QObject::connect(btn, &QPushButton::clicked, btn, [actions = actions_, binding, btn] {
        if (actions->toggle)
            actions->toggle(btn, binding->code, binding->key);
    });
    return btn;
}

QWidget* SignalTable::make_manual(const std::shared_ptr<Binding>& binding) {
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const struct {
        const char* label;
        const char* name; // for the table's sheet
        const char* trans_type;
        const char* tip;
    } sides[] = {
        {"B", "signal_buy", "BUY", "Buy this script at market (F1 buys the selected row)"},
        {"S", "signal_sell", "SELL", "Sell this script at market (F2 sells the selected row)"}};
    for (const auto& side : sides) {
        auto* btn = new QPushButton(QString::fromLatin1(side.label), box);
        btn->setObjectName(QString::fromLatin1(side.name));
        btn->setFixedWidth(25);
        btn->setFocusPolicy(Qt::NoFocus);
        btn->setToolTip(QString::fromLatin1(side.tip));
        layout->addWidget(btn);
        const QString trans_type = QString::fromLatin1(side.trans_type);
        QObject::connect(btn, &QPushButton::clicked, btn,
                         [actions = actions_, binding, trans_type] {
                             if (actions->manual)
                                 actions->manual(binding->code, binding->key, binding->name,
                                                 trans_type, binding->exch);
                         });
    }
    return box;
}

void SignalTable::size_columns() {
    if (table_->columnCount() != col::total)
        return;
    QHeaderView* header = table_->horizontalHeader();
    if (!least_widths_known_) {
        // What the labels, the sort arrow and the row controls need; it changes only with them.
        const QFontMetrics header_text(header->font());
        QFont button_font = table_->font();
        button_font.setBold(true);
        for (int c = 0; c < col::total; ++c) {
            const QTableWidgetItem* label = table_->horizontalHeaderItem(c);
            least_widths_[c] =
                header_text.horizontalAdvance(label ? label->text() : QString()) + header_padding;
            if (sort_.active() && sort_.column == c)
                least_widths_[c] += sort_arrow;
        }
        // Room for a six-digit quantity, the switch's longer label and the two 25 px buttons.
        least_widths_[col::qty] =
            std::max(least_widths_[col::qty],
                     QFontMetrics(plain_font_).horizontalAdvance(QStringLiteral("000000")) + 14);
        least_widths_[col::switch_] =
            std::max(least_widths_[col::switch_],
                     QFontMetrics(button_font).horizontalAdvance(QStringLiteral("Active")) + 20);
        least_widths_[col::manual] = std::max(least_widths_[col::manual], 2 * 25 + 2 + 8);
        least_widths_known_ = true;
    }
    int widths[col::total];
    for (int c = 0; c < col::total; ++c) {
        widths[c] = least_widths_[c];
        if (c >= col::qty || c == col::script)
            continue;
        if (measured_text_[c] != widest_text_[c]) {
            const QFont& font = c == col::ltp || c == col::signal ? bold_font_ : plain_font_;
            measured_text_[c] = widest_text_[c];
            measured_width_[c] = QFontMetrics(font).horizontalAdvance(widest_text_[c]);
        }
        widths[c] = std::max(widths[c], measured_width_[c] + cell_padding);
    }

    // Resizing a column moves every row's controls, which costs more than the rest of a
    // refresh: columns grow at once but give back room only now and then, so that prices
    // whose length changes from one snapshot to the next do not resize them on every tick.
    const bool may_shrink = ++fills_since_shrink_ >= fills_between_shrinks;
    if (may_shrink)
        fills_since_shrink_ = 0;
    int others = 0;
    for (int c = 0; c < col::total; ++c) {
        if (c == col::script)
            continue;
        const int current = header->sectionSize(c);
        if (widths[c] < current && (!may_shrink || current - widths[c] <= shrink_slack))
            widths[c] = current;
        others += widths[c];
    }
    widths[col::script] = std::max(script_min_width, table_->viewport()->width() - others);
    for (int c = 0; c < col::total; ++c)
        if (header->sectionSize(c) != widths[c])
            header->resizeSection(c, widths[c]);
}

int SignalTable::selected_row() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString SignalTable::selected_code() const {
    const int r = selected_row();
    return r < 0 || r >= int(rows_.size()) ? QString() : rows_[size_t(r)].binding->code;
}

void SignalTable::remember_selection() {
    if (restoring_selection_)
        return;
    const int r = selected_row();
    if (r < 0 || r >= int(rows_.size())) {
        selected_code_.clear();
        selected_key_.clear();
        return;
    }
    selected_code_ = rows_[size_t(r)].binding->code;
    selected_key_ = rows_[size_t(r)].binding->key;
}

void SignalTable::restore_selection() {
    if (selected_code_.isEmpty())
        return;
    int wanted = -1;
    for (int r = 0; r < int(rows_.size()); ++r) {
        const Binding& b = *rows_[size_t(r)].binding;
        if (b.code == selected_code_ && b.key == selected_key_) {
            wanted = r;
            break;
        }
    }
    if (wanted == selected_row())
        return;
    if (wanted < 0) {
        table_->clearSelection();
        return;
    }
    // Moved by a refresh, not by the user: the view stays where the user scrolled it.
    const bool auto_scroll = table_->hasAutoScroll();
    table_->setAutoScroll(false);
    const QModelIndex current = table_->currentIndex();
    table_->selectionModel()->setCurrentIndex(
        table_->model()->index(wanted, current.isValid() ? current.column() : 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->setAutoScroll(auto_scroll);
}

bool SignalTable::trade_selected(const QString& trans_type) {
    const int r = selected_row();
    if (r < 0 || r >= int(rows_.size()) || !actions_->manual || !table_->isEnabled())
        return false;
    const Binding& b = *rows_[size_t(r)].binding;
    actions_->manual(b.code, b.key, b.name, trans_type, b.exch);
    return true;
}

bool SignalTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && event->type() == QEvent::Resize) {
        size_columns();
        make_controls_in_reach();
    } else if (watched == table_ &&
               (event->type() == QEvent::Show || event->type() == QEvent::FontChange ||
                event->type() == QEvent::StyleChange)) {
        // The fonts a style sheet gives are known only now: widths taken before may shrink.
        fills_since_shrink_ = fills_between_shrinks;
        least_widths_known_ = false;
        for (QString& t : measured_text_)
            t.clear();
        size_columns();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kova
