#pragma once

#include "script_catalog.h"
#include "storage/json_text.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kova::demo {

struct MarketOptions {
    int flip_min_ms = 20000;
    int flip_max_ms = 90000;
    std::uint32_t seed = 1;
    int scripts_per_list = 0; // 0: the usual picks; more: widened from the catalog (load runs)
};

// A signal change, stamped with the model time at which it was due.
struct Flip {
    std::string tab_name;
    std::string code;
    std::string strategy; // "DIR2" or "DIR3"
    std::string from;
    std::string to;
    std::int64_t at_ms = 0;
};

// The server's two signal lists: prices walk at random, and each script's DIR2 and DIR3
// signals change on their own random schedules. Time is the model's own, moved by advance().
class MarketModel {
public:
    enum class AddResult { Added, AlreadyListed, UnknownList };

    MarketModel(const ScriptCatalog& catalog, MarketOptions options);

    // Moves time forward: one price step, then every signal change that fell due.
    std::vector<Flip> advance(int ms);
    std::int64_t now_ms() const { return now_ms_; }
    // The last price of every listed script, by code.
    std::vector<std::pair<std::string, double>> prices() const;

    // The snapshot as the client reads it: a "Script 1" and a "Script 2" tab.
    Json snapshot() const;

    // `list` is "INVESTMENT" or "INTRADAY"; a code already in that list is not added twice.
    AddResult add_script(const std::string& code, const std::string& name,
                         const std::string& exchange, const std::string& list);

private:
    struct Strategy {
        std::string signal;
        std::int64_t next_flip_at = 0;
        int count = 0;
        int side = 0; // +1 long, -1 short, 0 flat
        double entry = 0;
        double exit = 0;
        double realized = 0;
        bool has_entry = false;
        bool has_exit = false;
    };
    struct Row {
        CatalogScript script;
        std::string shown_exchange;
        double ltp = 0;
        int form = 0; // picks which fields go out as numbers and how the colour is written
        Strategy dir2;
        Strategy dir3;
    };
    struct List {
        std::string tab_name;
        std::vector<Row> rows;
    };

    Row make_row(const CatalogScript& script, int form);
    static std::vector<CatalogScript> widened(std::vector<CatalogScript> picks,
                                              const ScriptCatalog& catalog, int count,
                                              bool from_back);
    Strategy make_strategy(double ltp);
    void flip(Row& row, Strategy& s, const std::string& next);
    std::string next_signal(const std::string& current);
    std::int64_t draw_interval();
    Json row_json(const Row& row) const;

    const ScriptCatalog& catalog_;
    MarketOptions options_;
    std::mt19937 rng_;
    std::int64_t now_ms_ = 0;
    List lists_[2];
};

} // namespace kova::demo
