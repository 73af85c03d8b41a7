#include "signal_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace kova {

namespace {

constexpr int qty_column = 9;
constexpr int switch_column = 10;
constexpr int manual_column = 11;

struct CellLook {
    QFont font;
    QBrush text;
    QBrush background;
};

} // namespace

SignalTable::SignalTable(QTableWidget* table, SignalTableActions actions)
    : table_(table), actions_(std::make_shared<const SignalTableActions>(std::move(actions))) {}

void SignalTable::fill(const std::vector<SignalDisplayRow>& rows, const QString& strategy) {
    ensure_headers(strategy);
    const int n = int(rows.size());
    table_->setRowCount(n);
    rows_.resize(size_t(n));
    for (int r = 0; r < n; ++r) {
        fill_texts(r, rows[size_t(r)]);
        fill_controls(r, rows[size_t(r)]);
    }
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
    table_->setColumnWidth(1, 70);
    table_->verticalHeader()->hide();
}

void SignalTable::fill_texts(int r, const SignalDisplayRow& d) {
    static const CellLook plain{QFont(QStringLiteral("Segoe UI"), 10, QFont::Normal),
                                QBrush(Qt::white), QBrush(Qt::transparent)};
    static const CellLook ltp{QFont(QStringLiteral("Arial"), 10, QFont::Bold),
                              QBrush(QColor(QStringLiteral("orange"))), QBrush(Qt::transparent)};

    RowControls& rc = rows_[size_t(r)];
    const QString* texts[9] = {&d.text_exch,  &d.script_code, &d.text_script,
                               &d.text_ltp,   &d.text_signal, &d.text_count,
                               &d.text_entry, &d.text_exit,   &d.text_pl};
    for (int c = 0; c < 9; ++c) {
        const QString& text = *texts[c];
        QTableWidgetItem* item = table_->item(r, c);
        const bool made = !item;
        if (made) {
            item = new QTableWidgetItem(text);
            // Any edit would be gone at the next redraw, so cells are read-only.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table_->setItem(r, c, item);
            rc.texts[c] = text;
        } else if (rc.texts[c] != text) {
            item->setText(text);
            rc.texts[c] = text;
        }
        // Only this class styles these items, so a look is set when it was never set or when it
        // differs from the one last set; re-setting an equal look would change nothing.
        if (c == 4) {
            if (made || rc.signal_bg != d.signal_bg_color ||
                rc.signal_text != d.signal_text_color) {
                item->setTextAlignment(Qt::AlignCenter);
                item->setFont(ltp.font);
                item->setForeground(QBrush(d.signal_text_color));
                item->setBackground(QBrush(d.signal_bg_color));
                rc.signal_bg = d.signal_bg_color;
                rc.signal_text = d.signal_text_color;
            }
        } else if (made) {
            const CellLook& look = c == 3 ? ltp : plain;
            item->setTextAlignment(Qt::AlignCenter);
            item->setFont(look.font);
            item->setForeground(look.text);
            item->setBackground(look.background);
        }
    }
}

void SignalTable::fill_controls(int r, const SignalDisplayRow& d) {
    RowControls& rc = rows_[size_t(r)];
    Binding& b = *rc.binding;
    const bool entry_changed = b.code != d.script_code || b.key != d.strategy_name;
    if (entry_changed || b.name != d.text_script || b.exch != d.text_exch)
        b = Binding{d.script_code, d.strategy_name, d.text_script, d.text_exch};

    // Rows go only from the end, together with their RowControls, so a control that is still
    // recorded is still in its cell.
    if (!rc.editor) {
        rc.editor = make_editor(d.text_qty, rc.binding);
        table_->setCellWidget(r, qty_column, rc.editor);
    } else if (rc.editor->text() != d.text_qty && (entry_changed || !rc.editor->hasFocus())) {
        // The editor the user is typing in keeps its text; any other shows what orders carry.
        rc.editor->setText(d.text_qty);
    }

    if (!rc.auto_switch || rc.auto_switch->text() != d.btn_text) {
        rc.auto_switch = make_switch(d, rc.binding);
        table_->setCellWidget(r, switch_column, rc.auto_switch);
    }

    if (!rc.manual) {
        rc.manual = make_manual(rc.binding);
        table_->setCellWidget(r, manual_column, rc.manual);
    }
}

QLineEdit* SignalTable::make_editor(const QString& qty, const std::shared_ptr<Binding>& binding) {
    auto* editor = new QLineEdit(qty);
    editor->setAlignment(Qt::AlignCenter);
    editor->setStyleSheet(
        QStringLiteral("border: 1px solid #555; background: #333; color: white;"));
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
    btn->setStyleSheet(d.btn_style +
                       QStringLiteral("; border-radius: 3px; font-weight: bold; color: white;"));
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
        const char* style;
        const char* trans_type;
    } sides[] = {{"B", "background-color:green; font-weight:bold; color: white", "BUY"},
                 {"S", "background-color:red; font-weight:bold; color: white", "SELL"}};
    for (const auto& side : sides) {
        auto* btn = new QPushButton(QString::fromLatin1(side.label), box);
        btn->setStyleSheet(QString::fromLatin1(side.style));
        btn->setFixedWidth(25);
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

} // namespace kova
