#pragma once

#include "storage/order_journal.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QTableWidget;

namespace kova {

// Today's order journal, newest first, one row per event, filtered by script.
class JournalDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the journal entries to show: today's, newest first.
    using Load = std::function<std::vector<JournalEntry>()>;

    explicit JournalDialog(Load load, QWidget* parent = nullptr);

    // Reads the journal again, keeping the chosen script.
    void reload();

    QComboBox* cb_script;
    QTableWidget* tbl_journal;

private:
    void fill();

    Load load_;
    std::vector<JournalEntry> entries_;
};

} // namespace kova
