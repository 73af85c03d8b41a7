#pragma once

#include "storage/json_text.h"

#include <QDate>

#include <string>
#include <vector>

namespace kova::demo {

// One tradable item of the demo market: equity, future, option or commodity future.
struct CatalogScript {
    std::string code;
    std::string name;
    std::string exchange; // "NSE", "NFO" or "MCX"
    double price = 0;     // a plausible starting price
};

// A generated market of a few thousand scripts with NSE-like names and made-up codes.
// The same date gives the same catalog; expiries follow the date.
class ScriptCatalog {
public:
    explicit ScriptCatalog(const QDate& today = QDate::currentDate());

    const std::vector<CatalogScript>& scripts() const { return scripts_; }
    const CatalogScript* find_code(const std::string& code) const;
    const CatalogScript* find_name(const std::string& name) const;

    // The script master as the server hands it out: "code|name" texts.
    Json master_items() const;

    // The rows each list starts with: large equities for investment; a mix of equities,
    // stock and index futures and commodities for intraday.
    std::vector<CatalogScript> investment_picks() const;
    std::vector<CatalogScript> intraday_picks() const;

private:
    void add(std::string code, std::string name, std::string exchange, double price);

    std::vector<CatalogScript> scripts_;
    std::vector<std::size_t> equities_, stock_futures_, index_futures_, commodity_futures_;
};

// A stable pseudo-random number in [0, 1) from a text, so generated prices do not depend
// on the standard library's hash.
double unit_hash(const std::string& text);

// Price rounded to the exchange's 5-paise step, never below one step.
double round_to_tick(double price);

} // namespace kova::demo
