#pragma once

#include "storage/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova {

// One entry of the script master.
struct MasterScript {
    QString ScripCode;
    QString ScripName; // as the server gives it, not trimmed
    QString Exchange = QStringLiteral("NSE");
    // A stored list may hold bare names: searched by their text, never a source of a code.
    bool is_record = true;
    // The name trimmed and upper-cased, kept so a keystroke does not redo it per entry, and its
    // first character, which turns most entries away without reaching the text.
    QString search_key;
    QChar search_first;
};

MasterScript make_master_script(QString code, QString name,
                                QString exchange = QStringLiteral("NSE"));
MasterScript make_master_text(QString name);

// The stored `master_db`.`data` list. Records and texts are kept; anything else is skipped.
std::vector<MasterScript> master_from_stored(const Json& data);
Json master_to_stored(const std::vector<MasterScript>& master);
// The (code, name) pairs of a download, each as an "NSE" record.
std::vector<MasterScript>
master_from_download(const std::vector<std::pair<std::string, std::string>>& items);

// Names that begin with the typed text, trimmed and case ignored, in the master's order.
QStringList search_master(const std::vector<MasterScript>& master, const QString& typed,
                          int limit = 50);

struct AddRequest {
    QString code; // the master's code, or the name when it has none
    QString name; // trimmed, upper-cased
    QString exchange;
    QString list; // "INVESTMENT" or "INTRADAY"
    bool code_found = false;
};
// nullopt for a blank name.
std::optional<AddRequest> plan_add_request(const std::vector<MasterScript>& master,
                                           const QString& script_name, const QString& tab_code);

} // namespace kova
