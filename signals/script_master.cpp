#include "script_master.h"

#include "signal_values.h"

namespace kova {

MasterScript make_master_script(QString code, QString name, QString exchange) {
    MasterScript m;
    m.ScripCode = std::move(code);
    m.ScripName = std::move(name);
    m.Exchange = std::move(exchange);
    m.search_key = m.ScripName.trimmed().toUpper();
    m.search_first = m.search_key.isEmpty() ? QChar() : m.search_key.front();
    return m;
}

MasterScript make_master_text(QString name) {
    MasterScript m = make_master_script(QString(), std::move(name), QString());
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
            QString exchange = member_text(item, "Exchange", QString());
            if (exchange.isEmpty())
                exchange = QStringLiteral("NSE");
            master.push_back(make_master_script(member_text(item, "ScripCode", QString()),
                                                member_text(item, "ScripName", QString()),
                                                std::move(exchange)));
        }
    }
    return master;
}

Json master_to_stored(const std::vector<MasterScript>& master) {
    Json data = Json::array();
    for (const MasterScript& m : master) {
        if (!m.is_record) {
            data.push_back(to_std(m.ScripName));
            continue;
        }
        Json record = Json::object();
        record["ScripCode"] = to_std(m.ScripCode);
        record["ScripName"] = to_std(m.ScripName);
        record["Exchange"] = to_std(m.Exchange);
        data.push_back(std::move(record));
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
        if (m.is_record && m.search_key == r.name) {
            r.code = m.ScripCode;
            r.exchange = m.Exchange;
            break;
        }
    }
    r.code_found = !r.code.isEmpty();
    if (!r.code_found)
        r.code = r.name;
    r.list = tab_code == QLatin1String("INV") ? QStringLiteral("INVESTMENT")
                                              : QStringLiteral("INTRADAY");
    return r;
}

} // namespace kova
