#pragma once

#include <QColor>
#include <QString>

namespace kova {

// What one row of a signal table shows, and which automatic-trading entry its controls act on.
struct SignalDisplayRow {
    QString text_exch;
    QString text_script;
    QString script_code;
    QString text_ltp;
    QString text_signal; // as received: not trimmed, case kept
    QString text_count;
    QString text_entry;
    QString text_exit;
    QString text_pl;
    QString text_qty;
    QString btn_text;  // "Active" or "Add"
    QString btn_style; // green when active, grey otherwise
    QString strategy_name;
    QColor signal_bg_color;
    QColor signal_text_color;
};

} // namespace kova
