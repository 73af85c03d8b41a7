/*
 * Builds the script list from stored JSON or downloaded pairs, turns it back into JSON, and
 * answers searches and add requests from it. Each entry gets its search key when it is built, and
 * both lookups compare trimmed, upper-cased input with that key, so a ScripName changed afterwards
 * would still be found under its old text. Both lookups walk the list from the front, so its order
 * decides which matches are returned.
 */
#include "script_master.h"

#include "signal_values.h"

namespace kova {

MasterScript make_master_script(QString code, QString name, QString exchange) {
    MasterScript m;
    m.ScripCode = std::move(code);
    m.ScripName = std::move(name);
    m.Exchange = std::move(exchange);
    m.search_key = m.ScripName.trimmed().toUpper();
    // front() needs a non-empty string. An entry with an empty key gets a null QChar instead, and
    // search_master passes over it because the typed text is not empty by then.
    m.search_first = m.search_key.isEmpty() ? QChar() : m.search_key.front();
    return m;
}

namespace {

// Whether the name is its own search key: plain ASCII with nothing to trim and nothing to
// upper-case, as nearly every name in a master is. Decided on the bytes, before any conversion.
bool is_own_search_key(const std::string& name) {
    const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (!name.empty() && (space(static_cast<unsigned char>(name.front())) ||
                          space(static_cast<unsigned char>(name.back()))))
        return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up belong to characters outside ASCII, which may have an upper case or
        // count as space, so such names go through the full conversion. "ABC 50" passes; "Abc 50"
        // does not.
        if (c >= 0x80 || (c >= 'a' && c <= 'z'))
            return false;
    }
    return true;
}

// Gives the entry make_master_script would, but skips trimming and upper-casing when the name is
// already its own key. A null `name` means the record had none and gives an empty ScripName.
MasterScript stored_master_script(QString code, const Json* name, QString exchange) {
    if (!name || !name->is_string() || !is_own_search_key(name->get_ref<const std::string&>()))
        return make_master_script(std::move(code), name ? value_text(*name) : QString(),
                                  std::move(exchange));
    MasterScript m;
    m.ScripCode = std::move(code);
    m.ScripName = value_text(*name);
    m.Exchange = std::move(exchange);
    // QString shares its data on copy, so the key costs no second text.
    m.search_key = m.ScripName;
    m.search_first = m.search_key.isEmpty() ? QChar() : m.search_key.front();
    return m;
}

} // namespace

MasterScript make_master_text(QString name) {
    MasterScript m = make_master_script(QString(), std::move(name), QString());
    // Makes plan_add_request pass over the entry and master_to_stored write it as a bare string
    // again.
    m.is_record = false;
    return m;
}

std::vector<MasterScript> master_from_stored(const Json& data) {
    std::vector<MasterScript> master;
    if (!data.is_array())
        return master;
    master.reserve(data.size());
    for (const Json& item : data) {
        if (item.is_string()) {
            master.push_back(make_master_text(value_text(item)));
        } else if (item.is_object()) {
            // One walk over the record's members instead of a lookup per field; nearly every
            // exchange is the same text, so it is shared rather than converted each time.
            static const QString nse = QStringLiteral("NSE");
            QString code, exchange;
            // Points into `item`, so the name is not converted until stored_master_script has
            // looked at its bytes; stays null when there is no such member.
            const Json* name = nullptr;
            for (auto it = item.begin(); it != item.end(); ++it) {
                const std::string& key = it.key();
                if (key == "ScripCode")
                    code = value_text(it.value());
                else if (key == "ScripName")
                    name = &it.value();
                else if (key == "Exchange")
                    exchange = it->is_string() && it->get_ref<const std::string&>() == "NSE"
                                   ? nse
                                   : value_text(it.value());
            }
            // Covers a missing member as well as an empty one.
            if (exchange.isEmpty())
                exchange = nse;
            master.push_back(stored_master_script(std::move(code), name, std::move(exchange)));
        }
    }
    return master;
}

Json master_to_stored(const std::vector<MasterScript>& master) {
    Json data = Json::array();
    auto& items = data.get_ref<Json::array_t&>();
    items.reserve(master.size());
    for (const MasterScript& m : master) {
        if (!m.is_record) {
            // Written as a string, not an object, so that master_from_stored reads it back as a
            // bare name.
            items.emplace_back(to_std(m.ScripName));
            continue;
        }
        // Built member by member: the three keys are known to be distinct.
        Json record = Json::object();
        auto& members = record.get_ref<Json::object_t&>();
        members.reserve(3);
        members.emplace_back("ScripCode", to_std(m.ScripCode));
        members.emplace_back("ScripName", to_std(m.ScripName));
        members.emplace_back("Exchange", to_std(m.Exchange));
        items.push_back(std::move(record));
    }
    return data;
}

std::vector<MasterScript>
master_from_download(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<MasterScript> master;
    master.reserve(items.size());
    for (const auto& [code, name] : items)
        master.push_back(make_master_script(to_qstring(code), to_qstring(name)));
    return master;
}

QStringList search_master(const std::vector<MasterScript>& master, const QString& typed,
                          int limit) {
    QStringList matches;
    const QString text = typed.trimmed().toUpper();
    if (text.isEmpty())
        return matches;
    const QChar first = text.front();
    for (const MasterScript& m : master) {
        if (m.search_first != first || !m.search_key.startsWith(text))
            continue;
        // The name goes out as stored, untrimmed; plan_add_request trims and upper-cases it again,
        // so a picked match still finds its entry.
        matches.append(m.ScripName);
        if (matches.size() >= limit)
            break;
    }
    return matches;
}

std::optional<AddRequest> plan_add_request(const std::vector<MasterScript>& master,
                                           const QString& script_name, const QString& tab_code) {
    AddRequest r;
    r.name = script_name.trimmed().toUpper();
    if (r.name.isEmpty())
        return std::nullopt;
    r.exchange = QStringLiteral("NSE");
    for (const MasterScript& m : master) {
        // The first matching record wins when names repeat. Bare names are skipped, since they
        // have no code to give.
        if (m.is_record && m.search_key == r.name) {
            r.code = m.ScripCode;
            r.exchange = m.Exchange;
            break;
        }
    }
    // A matching record with an empty code counts as not found: the name becomes the code, though
    // the record's exchange is kept.
    r.code_found = !r.code.isEmpty();
    if (!r.code_found)
        r.code = r.name;
    // The comparison is exact, so any tab code other than "INV" goes to the intraday list.
    r.list = tab_code == QLatin1String("INV") ? QStringLiteral("INVESTMENT")
                                              : QStringLiteral("INTRADAY");
    return r;
}

} // namespace kova
