/*
 * Builds a repeatable demo market in one pass and afterwards only answers lookups on it. The
 * constructor turns fixed tables, and a hash of each equity's name, into equities, futures and
 * options, and appends them to scripts_ through add(). Equities come first, because stock futures
 * and stock options take their name and price from them. The side lists such as equities_ and
 * stock_futures_ hold positions in scripts_, not copies. The pick methods walk those lists by
 * fixed offsets, so the order of the tables and loops decides which scripts they return.
 */
#include "script_catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kova::demo {

namespace {

// The order counts: the first 60 names get futures and the first 30 of those also get options,
// entries 0 to 29 are the investment picks and 30 to 41 the equities of the intraday picks. Moving
// a name changes its code but not its price, which depends on the name alone.
const char* const kEquities[] = {
    "RELIANCE",   "TCS",        "HDFCBANK",   "ICICIBANK",  "INFY",       "HINDUNILVR",
    "ITC",        "SBIN",       "BHARTIARTL", "KOTAKBANK",  "LT",         "AXISBANK",
    "BAJFINANCE", "ASIANPAINT", "MARUTI",     "HCLTECH",    "SUNPHARMA",  "TITAN",
    "ULTRACEMCO", "WIPRO",      "NESTLEIND",  "ONGC",       "NTPC",       "POWERGRID",
    "TATASTEEL",  "JSWSTEEL",   "ADANIENT",   "ADANIPORTS", "COALINDIA",  "BAJAJFINSV",
    "M&M",        "TECHM",      "HINDALCO",   "GRASIM",     "DIVISLAB",   "CIPLA",
    "DRREDDY",    "BRITANNIA",  "EICHERMOT",  "HEROMOTOCO", "BPCL",       "IOC",
    "TATACONSUM", "APOLLOHOSP", "SBILIFE",    "HDFCLIFE",   "INDUSINDBK", "BAJAJ-AUTO",
    "UPL",        "SHREECEM",   "DABUR",      "GODREJCP",   "PIDILITIND", "HAVELLS",
    "SIEMENS",    "DLF",        "AMBUJACEM",  "ACC",        "BANKBARODA", "PNB",
    "CANBK",      "UNIONBANK",  "IDFCFIRSTB", "FEDERALBNK", "BANDHANBNK", "AUBANK",
    "VEDL",       "SAIL",       "NMDC",       "GAIL",       "PETRONET",   "IGL",
    "MGL",        "TATAPOWER",  "ADANIGREEN", "ADANIPOWER", "TORNTPOWER", "NHPC",
    "SJVN",       "IRCTC",      "IRFC",       "RVNL",       "BEL",        "HAL",
    "BHEL",       "CONCOR",     "LUPIN",      "AUROPHARMA", "BIOCON",     "ALKEM",
    "TORNTPHARM", "ZYDUSLIFE",  "GLENMARK",   "IPCALAB",    "LAURUSLABS", "MPHASIS",
    "LTIM",       "PERSISTENT", "COFORGE",    "OFSS",       "TATAELXSI",  "KPITTECH",
    "LTTS",       "NAUKRI",     "ZOMATO",     "PAYTM",      "NYKAA",      "POLICYBZR",
    "DMART",      "TRENT",      "PAGEIND",    "BATAINDIA",  "VOLTAS",     "WHIRLPOOL",
    "BLUESTARCO", "CROMPTON",   "POLYCAB",    "KEI",        "DIXON",      "AMBER",
    "BERGEPAINT", "KANSAINER",  "JUBLFOOD",   "UBL",        "MCDOWELL-N", "RADICO",
    "COLPAL",     "MARICO",     "EMAMILTD",   "TATACHEM",   "DEEPAKNTR",  "PIIND",
    "SRF",        "AARTIIND",   "NAVINFLUOR", "ATUL",       "GUJGASLTD",  "CHAMBLFERT",
    "COROMANDEL", "MOTHERSON",  "BOSCHLTD",   "MRF",        "APOLLOTYRE", "BALKRISIND",
    "CEATLTD",    "EXIDEIND",   "ESCORTS",    "ASHOKLEY",   "TVSMOTOR",   "BHARATFORG",
    "CUMMINSIND", "ABB",        "THERMAX",    "ASTRAL",     "SUPREMEIND", "JINDALSTEL",
    "JSL",        "NATIONALUM", "HINDZINC",   "HINDCOPPER", "MOIL",       "LICHSGFIN",
    "MUTHOOTFIN", "MANAPPURAM", "CHOLAFIN",   "SHRIRAMFIN", "M&MFIN",     "PFC",
    "RECLTD",     "IEX",        "MCX",        "CDSL",       "HDFCAMC",    "ICICIGI",
    "ICICIPRULI", "SBICARD",    "LICI",       "GODREJPROP", "OBEROIRLTY", "PRESTIGE",
    "PHOENIXLTD", "BRIGADE",    "INDHOTEL",   "LEMONTREE",  "EIHOTEL",    "INDIGO",
    "ABFRL",      "RAYMOND",    "ARVIND",     "WELSPUNLIV", "TRIDENT",    "KPRMILL",
    "IDEA",       "TATACOMM",   "HFCL",       "ROUTE",      "STLTECH",    "SUNTV",
    "ZEEL",       "PVRINOX",    "NETWORK18",  "DELHIVERY",  "BLUEDART",   "ALLCARGO",
    "CESC",       "JSWENERGY",  "SUZLON",     "INOXWIND",   "KEC",        "NCC",
    "IRB",        "GMRINFRA",   "ADANIENSOL", "BIKAJI",     "CAMPUS",     "METROBRAND",
    "SAPPHIRE",   "DEVYANI",    "WESTLIFE",   "VBL",        "TATAMTRDVR", "TATAMOTORS",
};

// The option ladder runs strikes_each_side steps below and above the spot. A spot of 24000 with
// step 100 and 20 strikes each side gives 41 strikes from 22000 to 26000, each with a call and a
// put.
struct Index {
    const char* name;
    double spot;
    double step;
    int strikes_each_side;
};
const Index kIndices[] = {
    {"NIFTY", 24000, 100, 20},
    {"BANKNIFTY", 51000, 200, 20},
    {"FINNIFTY", 23500, 100, 15},
    {"MIDCPNIFTY", 12500, 50, 15},
};

struct Commodity {
    const char* name;
    double price;
};
const Commodity kCommodities[] = {
    {"CRUDEOIL", 6150}, {"NATURALGAS", 245}, {"GOLDM", 71800}, {"SILVERM", 86500}, {"GOLD", 72100},
    {"SILVER", 86900},  {"COPPER", 812},     {"ZINC", 262},    {"ALUMINIUM", 228}, {"LEAD", 186},
};

constexpr int kStockFutureCount = 60;
constexpr int kStockOptionCount = 30;
constexpr int kStockOptionStrikesEachSide = 5;

// Month labels the way contract names carry them, independent of the locale.
std::string expiry_label(const QDate& month) {
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const int yy = month.year() % 100;
    // The month must come from a valid date, since an invalid QDate reports month 0. March 2025
    // gives "25MAR"; the extra zero keeps two digits for years ending in 00 to 09.
    return std::string(yy < 10 ? "0" : "") + std::to_string(yy) + months[month.month() - 1];
}

std::string strike_text(double strike) {
    // Whole numbers are enough because the spots and steps of the ladders are whole: 24500.0
    // becomes "24500".
    return std::to_string(static_cast<long long>(std::llround(strike)));
}

// A strike step that gives a sensible ladder for the price.
double strike_step(double price) {
    // A price on a limit takes the wider step: 249.95 gets 5, 250 gets 20.
    if (price < 250)
        return 5;
    if (price < 1000)
        return 20;
    if (price < 3000)
        return 50;
    return 100;
}

double option_premium(double spot, double strike, bool call, int months_out) {
    const double intrinsic = std::max(0.0, call ? spot - strike : strike - spot);
    // Time value is 1.2% of the spot per month, counting the current one, and fades with distance
    // from the spot on either side. Spot and strike 24000 in the first month give 288; at strike
    // 24500 that shrinks to about 203.50, which is the whole call premium, while the put adds its
    // intrinsic 500 and costs 703.50. The spot must be above zero, as it is a divisor.
    const double time_value =
        spot * 0.012 * (1 + months_out) * std::exp(-std::abs(strike - spot) / (spot * 0.06));
    return round_to_tick(intrinsic + time_value);
}

} // namespace

double unit_hash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    // Read as unsigned so that bytes above 127 hash the same whether or not the platform's char is
    // signed.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // The top 53 bits fit a double exactly, so the quotient cannot round up to 1.
    return double(h >> 11) / double(1ull << 53);
}

double round_to_tick(double price) {
    constexpr double tick = 0.05;
    // 12.34 is 246.8 steps, rounds to 247 and gives 12.35; 0.01 would round to zero and is lifted
    // to 0.05.
    return std::max(tick, std::round(price / tick) * tick);
}

ScriptCatalog::ScriptCatalog(const QDate& today) {
    const QDate first_month(today.year(), today.month(), 1);
    std::vector<std::string> expiries;
    // Three months in a row, starting with that of today and crossing a year end: November 2025
    // gives 25NOV, 25DEC and 26JAN. intraday_picks() steps by three and relies on this count.
    for (int m = 0; m < 3; ++m)
        expiries.push_back(expiry_label(first_month.addMonths(m)));

    // Codes are drawn from disjoint ranges by a fixed stride, so they look scattered but
    // never collide.
    int next_equity = 0;
    auto equity_code = [&next_equity] {
        // 7919 and 29000 share no factor, so a code repeats only after 29000 equities. The first
        // codes are 1000, 8919, 16838 and 24757; the next product, 31676, wraps to 2676 and gives
        // 3676.
        return std::to_string(1000 + (next_equity++ * 7919) % 29000);
    };
    int next_derivative = 0;
    auto derivative_code = [&next_derivative] {
        // One counter serves all NFO contracts, with codes from 35000 to 124999. The product is an
        // int and would overflow after about 20500 contracts; the tables give fewer than 2400.
        return std::to_string(35000 + (next_derivative++ * 104729) % 90000);
    };
    int next_commodity = 0;
    auto commodity_code = [&next_commodity] {
        return std::to_string(230000 + (next_commodity++ * 613) % 9000);
    };

    for (const char* name : kEquities) {
        // The hash as exponent spreads prices evenly by ratio between 60 and about 4500: 0 gives
        // 60 and 0.5 gives about 519.60.
        const double price = round_to_tick(60 * std::pow(75.0, unit_hash(name)));
        // The size before add() is the position the new script gets, so the position has to be
        // noted first.
        equities_.push_back(scripts_.size());
        add(equity_code(), name, "NSE", price);
    }

    for (std::size_t e = 0; e < equities_.size() && e < kStockFutureCount; ++e) {
        // A copy, not a reference: add() may reallocate scripts_ while base is still in use.
        const CatalogScript base = scripts_[equities_[e]];
        for (std::size_t m = 0; m < expiries.size(); ++m) {
            // The months of one underlying stay next to each other, nearest first. A base price of
            // 1000 gives futures at 1004, 1008 and 1012.
            stock_futures_.push_back(scripts_.size());
            add(derivative_code(), base.name + expiries[m] + "FUT", "NFO",
                round_to_tick(base.price * (1.004 + 0.004 * m)));
        }
    }

    for (const Index& index : kIndices) {
        for (std::size_t m = 0; m < expiries.size(); ++m) {
            index_futures_.push_back(scripts_.size());
            add(derivative_code(), index.name + expiries[m] + "FUT", "NFO",
                round_to_tick(index.spot * (1.003 + 0.004 * m)));
        }
        // Options go into no side list, so the picks leave them out; they are reached through
        // scripts() and the find methods.
        for (std::size_t m = 0; m < expiries.size(); ++m) {
            for (int k = -index.strikes_each_side; k <= index.strikes_each_side; ++k) {
                const double strike = index.spot + k * index.step;
                for (bool call : {true, false})
                    add(derivative_code(),
                        index.name + expiries[m] + strike_text(strike) + (call ? "CE" : "PE"),
                        "NFO", option_premium(index.spot, strike, call, int(m)));
            }
        }
    }

    for (std::size_t e = 0; e < equities_.size() && e < kStockOptionCount; ++e) {
        const CatalogScript base = scripts_[equities_[e]];
        const double step = strike_step(base.price);
        // The strike nearest to the price: 519.60 has step 20, 25.98 steps round to 26, so the
        // ladder is centred on 520 and runs from 420 to 620.
        const double atm = std::round(base.price / step) * step;
        for (std::size_t m = 0; m < 2; ++m) {
            for (int k = -kStockOptionStrikesEachSide; k <= kStockOptionStrikesEachSide; ++k) {
                const double strike = atm + k * step;
                // A cheap script can run its ladder down to zero: at a price of 22 the step is 5,
                // the centre 20, and k = -4 gives strike 0.
                if (strike <= 0)
                    continue;
                for (bool call : {true, false})
                    add(derivative_code(),
                        base.name + expiries[m] + strike_text(strike) + (call ? "CE" : "PE"), "NFO",
                        option_premium(base.price, strike, call, int(m)));
            }
        }
    }

    for (const Commodity& c : kCommodities) {
        for (std::size_t m = 0; m < expiries.size(); ++m) {
            commodity_futures_.push_back(scripts_.size());
            add(commodity_code(), c.name + expiries[m] + "FUT", "MCX",
                round_to_tick(c.price * (1 + 0.005 * m)));
        }
    }
}

void ScriptCatalog::add(std::string code, std::string name, std::string exchange, double price) {
    scripts_.push_back({std::move(code), std::move(name), std::move(exchange), price});
}

// Scans the whole list and returns null for an unknown code. The pointer leads into scripts_, so
// it must not outlive the catalog.
const CatalogScript* ScriptCatalog::find_code(const std::string& code) const {
    for (const CatalogScript& s : scripts_)
        if (s.code == code)
            return &s;
    return nullptr;
}

// Needs the exact name as generated, for example with month and "FUT" for a future; an equity has
// no "-EQ" suffix here.
const CatalogScript* ScriptCatalog::find_name(const std::string& name) const {
    for (const CatalogScript& s : scripts_)
        if (s.name == name)
            return &s;
    return nullptr;
}

Json ScriptCatalog::master_items() const {
    Json items = Json::array();
    for (const CatalogScript& s : scripts_)
        items.push_back(s.code + "|" + s.name);
    return items;
}

std::vector<CatalogScript> ScriptCatalog::investment_picks() const {
    std::vector<CatalogScript> picks;
    for (std::size_t i = 0; i < 30 && i < equities_.size(); ++i)
        picks.push_back(scripts_[equities_[i]]);
    return picks;
}

std::vector<CatalogScript> ScriptCatalog::intraday_picks() const {
    std::vector<CatalogScript> picks;
    // Starts where investment_picks() stops, so the two lists share no equity.
    for (std::size_t i = 30; i < 42 && i < equities_.size(); ++i)
        picks.push_back(scripts_[equities_[i]]);
    // Nearest expiry of each: every third contract starts a new underlying.
    for (std::size_t i = 0; i < 30 && i < stock_futures_.size(); i += 3)
        picks.push_back(scripts_[stock_futures_[i]]);
    for (std::size_t i = 0; i < index_futures_.size(); i += 3)
        picks.push_back(scripts_[index_futures_[i]]);
    // Twelve contracts are four commodities of three months each, so this takes the nearest month
    // of the first four in the table.
    for (std::size_t i = 0; i < 12 && i < commodity_futures_.size(); i += 3)
        picks.push_back(scripts_[commodity_futures_[i]]);
    return picks;
}

} // namespace kova::demo
