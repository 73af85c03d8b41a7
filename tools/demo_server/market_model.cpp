/*
 * Keeps two lists of scripts whose prices move at random and whose two signals per script change
 * on separate schedules, and renders them as JSON rows. The constructor fills both lists from the
 * catalog; advance() then moves time, prices and signals together and returns the signal changes
 * it made. Reading through snapshot() or prices() changes nothing. Random draws come from one
 * generator seeded from the options, so the same seed and the same calls repeat the same run,
 * while an added or reordered draw alters everything after it. There is no lock here, so calls
 * from several threads need one outside.
 */
#include "market_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace kova::demo {

namespace {

const char* const kTabNames[] = {"Script 1", "Script 2"};

std::string money_text(double v) {
    if (std::abs(v) < 0.005)
        v = 0; // no "-0.00"
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

double money_number(double v) {
    const double r = std::round(v * 100) / 100;
    // A value such as -0.001 rounds to minus zero, which compares equal to 0 and is replaced by
    // plain 0, so no sign shows up in the JSON.
    return r == 0 ? 0.0 : r;
}

// The other broker's word for the same exchange, as some servers send it.
std::string other_vocabulary(const std::string& exchange) {
    if (exchange == "NSE")
        return "NC";
    if (exchange == "NFO")
        return "FO";
    if (exchange == "MCX")
        return "MX";
    return exchange;
}

// The form selects the notation: for "BUY", form 1 gives "#2E7D32", form 2 "2e7d32" and form 3
// "#2E7D32B3". A signal without a colour gives an empty text in each form.
std::string signal_colour(const std::string& signal, int form) {
    std::string hex;
    if (signal == "BUY")
        hex = "2E7D32";
    else if (signal == "SELL")
        hex = "C62828";
    else if (signal == "EXIT")
        hex = "F9A825";
    if (hex.empty())
        return "";
    // Servers write the same colour in several ways; some rows carry none at all and leave
    // the client to colour by the signal's words.
    switch (form % 5) {
    case 1:
        return "#" + hex;
    case 2: {
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return hex;
    }
    case 3:
        return "#" + hex + "B3";
    case 4:
        return "#00000000";
    default:
        return "";
    }
}

// An empty text must not count as digits, since row_json() hands accepted codes to std::stoll,
// which throws when there is nothing to convert.
bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

// The usual picks cut or grown to `count` rows, each code once: the investment list grows from
// the front of the catalog, the intraday list from its back, so the two stay different.
std::vector<CatalogScript> MarketModel::widened(std::vector<CatalogScript> picks,
                                                const ScriptCatalog& catalog, int count,
                                                bool from_back) {
    if (count <= 0)
        return picks;
    const std::size_t n = std::size_t(count);
    if (picks.size() >= n) {
        picks.resize(n);
        return picks;
    }
    // Starting with the codes already picked makes the insert below skip catalog rows that are in
    // the list.
    std::set<std::string> codes;
    for (const CatalogScript& s : picks)
        codes.insert(s.code);
    const auto& all = catalog.scripts();
    // Stops at n rows or at the end of the catalog, so a small catalog gives fewer than `count`.
    // With 100 scripts and from_back set, i = 0 reads index 99.
    for (std::size_t i = 0; i < all.size() && picks.size() < n; ++i) {
        const CatalogScript& s = all[from_back ? all.size() - 1 - i : i];
        if (codes.insert(s.code).second)
            picks.push_back(s);
    }
    return picks;
}

MarketModel::MarketModel(const ScriptCatalog& catalog, MarketOptions options)
    : catalog_(catalog), options_(options), rng_(options.seed) {
    // A random range needs its minimum at or below its maximum. A minimum of at least 1 also lets
    // the loop in advance() end, because each interval then moves the next change forward.
    options_.flip_min_ms = std::max(1, options_.flip_min_ms);
    options_.flip_max_ms = std::max(options_.flip_min_ms, options_.flip_max_ms);
    const std::vector<CatalogScript> picks[2] = {
        widened(catalog.investment_picks(), catalog, options_.scripts_per_list, false),
        widened(catalog.intraday_picks(), catalog, options_.scripts_per_list, true)};
    for (int t = 0; t < 2; ++t) {
        lists_[t].tab_name = kTabNames[t];
        // The row's position becomes its form, so neighbouring rows use different notations while
        // one row keeps its own in each snapshot.
        for (const CatalogScript& s : picks[t])
            lists_[t].rows.push_back(make_row(s, int(lists_[t].rows.size())));
    }
}

MarketModel::Row MarketModel::make_row(const CatalogScript& script, int form) {
    Row row;
    row.script = script;
    row.form = form;
    row.shown_exchange = form % 6 == 4 ? other_vocabulary(script.exchange) : script.exchange;
    row.ltp = round_to_tick(script.price);
    row.dir2 = make_strategy(row.ltp);
    row.dir3 = make_strategy(row.ltp);
    return row;
}

MarketModel::Strategy MarketModel::make_strategy(double ltp) {
    Strategy s;
    // Of 20 equally likely picks, 0 to 8 give BUY, 9 to 17 give SELL, 18 gives EXIT and 19 gives
    // no signal.
    const int pick = std::uniform_int_distribution<int>(0, 19)(rng_);
    s.signal = pick < 9 ? "BUY" : pick < 18 ? "SELL" : pick == 18 ? "EXIT" : "";
    s.side = s.signal == "BUY" ? 1 : s.signal == "SELL" ? -1 : 0;
    if (!s.signal.empty()) {
        std::normal_distribution<double> drift(0, 0.015);
        s.count = std::uniform_int_distribution<int>(1, 8)(rng_);
        s.entry = round_to_tick(ltp * (1 + drift(rng_)));
        s.has_entry = true;
        // A first trade that is still open has no exit yet. A later trade, or an EXIT, implies
        // that one was closed before, so it gets an exit price and a realized result.
        if (s.count > 1 || s.side == 0) {
            s.exit = round_to_tick(s.entry * (1 + drift(rng_)));
            s.has_exit = true;
            s.realized = money_number(ltp * drift(rng_) * 2);
        }
    }
    // Staggered so that not every script changes at once after a start.
    s.next_flip_at = now_ms_ + std::uniform_int_distribution<std::int64_t>(
                                   1, std::max<std::int64_t>(1, options_.flip_max_ms))(rng_);
    return s;
}

std::int64_t MarketModel::draw_interval() {
    return std::uniform_int_distribution<std::int64_t>(options_.flip_min_ms,
                                                       options_.flip_max_ms)(rng_);
}

// From BUY or SELL, 17 picks of 20 reverse, 2 exit and 1 clears the signal; from EXIT or nothing,
// BUY and SELL are equally likely. The result always differs from the current signal, so each flip
// is a real change.
std::string MarketModel::next_signal(const std::string& current) {
    const int pick = std::uniform_int_distribution<int>(0, 19)(rng_);
    if (current == "BUY" || current == "SELL") {
        if (pick < 17)
            return current == "BUY" ? "SELL" : "BUY";
        return pick < 19 ? "EXIT" : "";
    }
    return pick < 10 ? "BUY" : "SELL";
}

void MarketModel::flip(Row& row, Strategy& s, const std::string& next) {
    // The old side is closed first, while s.entry still holds its opening price. A short from 100
    // closed at 95 adds -1 * (95 - 100) = 5.
    if (s.side != 0) {
        s.realized += s.side * (row.ltp - s.entry);
        s.exit = row.ltp;
        s.has_exit = true;
    }
    s.side = next == "BUY" ? 1 : next == "SELL" ? -1 : 0;
    if (s.side != 0) {
        s.entry = row.ltp;
        s.has_entry = true;
        ++s.count;
    }
    s.signal = next;
}

std::vector<Flip> MarketModel::advance(int ms) {
    std::vector<Flip> flips;
    now_ms_ += std::max(0, ms);
    // The spread grows with the square root of time: 1000 ms gives 0.0009 and 4000 ms gives
    // 0.0018, so the step size chosen by the caller hardly affects how far prices wander.
    const double sigma = 0.0009 * std::sqrt(std::max(0, ms) / 1000.0);
    std::normal_distribution<double> step(0, 1);
    for (List& list : lists_) {
        for (Row& row : list.rows) {
            row.ltp = round_to_tick(row.ltp * std::exp(sigma * step(rng_)));
            for (auto [s, name] : {std::pair<Strategy*, const char*>{&row.dir2, "DIR2"},
                                   std::pair<Strategy*, const char*>{&row.dir3, "DIR3"}}) {
                // A long step can hold several changes. With one due at 5000 and intervals of
                // 20000, moving to 60000 makes changes at 5000, 25000 and 45000, all at the price
                // reached after the step.
                while (s->next_flip_at <= now_ms_) {
                    const std::string from = s->signal;
                    flip(row, *s, next_signal(from));
                    // The due time is copied before it moves on, so the stamp is when the change
                    // fell due and not when advance() ran.
                    flips.push_back(
                        {list.tab_name, row.script.code, name, from, s->signal, s->next_flip_at});
                    s->next_flip_at += draw_interval();
                }
            }
        }
    }
    return flips;
}

// A code on both lists appears twice, each time with the price of its own walk.
std::vector<std::pair<std::string, double>> MarketModel::prices() const {
    std::vector<std::pair<std::string, double>> out;
    for (const List& list : lists_)
        for (const Row& row : list.rows)
            out.emplace_back(row.script.code, row.ltp);
    return out;
}

MarketModel::AddResult MarketModel::add_script(const std::string& code, const std::string& name,
                                               const std::string& exchange,
                                               const std::string& list) {
    List* target = list == "INVESTMENT" ? &lists_[0] : list == "INTRADAY" ? &lists_[1] : nullptr;
    if (!target)
        return AddResult::UnknownList;
    // Only the wanted list is searched, so one code may stand in both.
    for (const Row& row : target->rows)
        if (row.script.code == code)
            return AddResult::AlreadyListed;

    CatalogScript script{code, name, exchange.empty() ? "NSE" : exchange, 0};
    // The code is looked up before the name; a script the catalog does not know gets a price
    // computed from its name alone.
    if (const CatalogScript* known = catalog_.find_code(code))
        script.price = known->price;
    else if (const CatalogScript* by_name = catalog_.find_name(name))
        script.price = by_name->price;
    else
        script.price = round_to_tick(60 * std::pow(75.0, unit_hash(name)));
    Row row = make_row(script, int(target->rows.size()));
    row.shown_exchange = script.exchange; // as the user asked for it
    target->rows.push_back(std::move(row));
    return AddResult::Added;
}

// For form 1 the LTP goes out as text, the counts and entry and exit prices as numbers, and the
// P/L as text.
Json MarketModel::row_json(const Row& row) const {
    const int f = row.form;
    auto money = [](double v, bool as_number) {
        return as_number ? Json(money_number(v)) : Json(money_text(v));
    };
    Json r = Json::object();
    // A real feed mixes numbers and texts; the form decides per row which way each goes.
    if (f % 5 == 2 && all_digits(row.script.code))
        r["SCRIPT CODE"] = std::stoll(row.script.code);
    else
        r["SCRIPT CODE"] = row.script.code;
    r["SCRIPT NAME"] = row.script.name;
    r["EXCHANGE"] = row.shown_exchange;
    r["LTP"] = money(row.ltp, f % 2 == 0);
    for (const auto& [s, suffix, strategy] :
         {std::tuple<const Strategy*, const char*, const char*>{&row.dir2, "", "DIR2"},
          std::tuple<const Strategy*, const char*, const char*>{&row.dir3, "_3", "DIR3"}}) {
        const std::string sx = suffix;
        const std::string st = strategy;
        r[st] = s->signal;
        r[st + "_BG"] = signal_colour(s->signal, f);
        r["TRADE COUNT" + sx] = f % 3 == 0 ? Json(std::to_string(s->count)) : Json(s->count);
        r["ENTRY PRICE" + sx] = s->has_entry ? money(s->entry, f % 4 == 1) : Json("");
        r["EXIT PRICE" + sx] = s->has_exit ? money(s->exit, f % 4 == 1) : Json("");
        // When flat, side is 0 and only the realized part remains. A short from 200 at a last
        // price of 190 with 5 realized shows 15.
        const double pl = s->realized + s->side * (row.ltp - s->entry);
        r[st + " P/L"] = money(pl, f % 4 == 3);
    }
    return r;
}

Json MarketModel::snapshot() const {
    Json tabs = Json::array();
    for (const List& list : lists_) {
        Json rows = Json::array();
        for (const Row& row : list.rows)
            rows.push_back(row_json(row));
        tabs.push_back(Json{{"tab_name", list.tab_name}, {"scripts", std::move(rows)}});
    }
    return tabs;
}

} // namespace kova::demo
