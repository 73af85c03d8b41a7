/*
 * Builds the history work sent to clients and checks the shape of what they answer. Both builders
 * use one task record: the single request copies its fields next to `type`, while the batch
 * gathers several records in a `data` list. The check stops at the first fault and puts the reason
 * in the summary; a row index read before that point is handed back with it.
 */
#include "history_traffic.h"

#include <cstdlib>

namespace kova::demo {

namespace {

// Only "NSE" gives an "INV" list id, any other exchange an "INTRA" one. For code "X" on NSE the
// five-part form is "KOVA/INV/NSE/1/X" and the four-part form "KOVA/INV/NSE/X".
Json task(std::int64_t row_index, const CatalogScript& s, const std::string& broker,
          bool five_parts, const Json& synthesis, const std::string& target) {
    const bool angel = broker == "ANGELONE";
    const std::string list = s.exchange == "NSE" ? "INV" : "INTRA";
    Json t = Json::object();
    t["server_row_index"] = row_index;
    t["list_id"] = five_parts ? "KOVA/" + list + "/" + s.exchange + "/1/" + s.code
                              : "KOVA/" + list + "/" + s.exchange + "/" + s.code;
    t["exchange"] = s.exchange;
    t["interval"] = angel ? "ONE_MINUTE" : "1";
    t["synthesis"] = synthesis;
    t["target_interval"] = target;
    return t;
}

// A text counts when strtod reads it to its last character: "101.5" passes, "101.5x" stops at the
// x and fails. An empty text also leaves `end` on the terminator, hence the separate test for it.
bool is_numeric(const Json& v) {
    if (v.is_number())
        return true;
    if (!v.is_string())
        return false;
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

HistoryAnswer fault(Json row_index, std::string why) {
    return {false, std::move(row_index), std::move(why)};
}

} // namespace

Json build_history_request(std::int64_t row_index, const CatalogScript& script,
                           const std::string& broker) {
    Json m = Json::object();
    m["type"] = "fetch_history_request";
    const Json t = task(row_index, script, broker, true, "ON", "15_MINUTE");
    for (auto it = t.begin(); it != t.end(); ++it)
        m[it.key()] = it.value();
    return m;
}

Json build_history_batch(std::int64_t first_row_index, const std::vector<CatalogScript>& scripts,
                         const std::string& broker) {
    Json data = Json::array();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        // Switches in the forms servers use: a text, a JSON true, none at all.
        const Json synthesis = i % 3 == 0 ? Json("YES") : i % 3 == 1 ? Json(true) : Json("FALSE");
        const std::string target = i % 3 == 0 ? "5minute" : i % 3 == 1 ? "60MINUTE" : "NONE";
        // The cycles of three and two meet in every pairing after six scripts. With a first row
        // index of 10, the fifth script (i = 4) gets row 14, a JSON true, "60MINUTE" and a
        // five-part id.
        data.push_back(task(first_row_index + std::int64_t(i), scripts[i], broker, i % 2 == 0,
                            synthesis, target));
    }
    Json m = Json::object();
    m["type"] = "process_history_tasks";
    m["data"] = std::move(data);
    return m;
}

HistoryAnswer check_history_answer(const Json& m) {
    const auto results = m.find("results");
    if (results == m.end() || !results->is_array())
        return fault(nullptr, "no results list");
    if (results->size() != 1)
        return fault(nullptr, "results holds " + std::to_string(results->size()) +
                                  " records instead of one");
    const Json& r = results->at(0);
    if (!r.is_object())
        return fault(nullptr, "the result is not an object");
    if (!r.contains("server_row_index"))
        return fault(nullptr, "server_row_index is missing");
    // Copied as it came, whatever its type, so each fault from here on can name its row; the
    // earlier ones carry null.
    const Json row = r.at("server_row_index");
    const auto status = r.find("status");
    if (status == r.end() || !status->is_string())
        return fault(row, "status is missing or not a text");
    if (!r.contains("result_data"))
        return fault(row, "result_data is missing");
    const Json& data = r.at("result_data");
    const std::string& s = status->get_ref<const std::string&>();
    // A reported failure is still a well-formed answer, as long as its data is a text.
    if (s == "error") {
        if (!data.is_string())
            return fault(row, "an error without an error text");
        return {true, row, "error: " + data.get<std::string>()};
    }
    if (s != "success")
        return fault(row, "unknown status \"" + s + "\"");
    if (!data.is_array() || data.empty())
        return fault(row, "success without candles");
    for (const Json& candle : data) {
        if (!candle.is_array() || candle.size() < 5 || candle.size() > 6)
            return fault(row, "a candle is not [time, open, high, low, close(, volume)]");
        if (!candle[0].is_string() && !candle[0].is_number())
            return fault(row, "a candle without a time stamp");
        // Starts after the time stamp, which may be a free text, and takes in the volume when a
        // sixth value is there.
        for (std::size_t i = 1; i < candle.size(); ++i)
            if (!is_numeric(candle[i]))
                return fault(row, "a candle with a price or volume that is not a number");
    }
    return {true, row, "success, " + std::to_string(data.size()) + " candles"};
}

} // namespace kova::demo
