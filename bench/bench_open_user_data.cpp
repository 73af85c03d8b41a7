// Opening a user's data file that holds a 100,000-entry script master, through the same code
// as start-up and the risk confirmation, against the floor of reading the same bytes and
// parsing them once; and the handling of a 100,000-item script master download, on the UI thread
// and until its save is done.
#include "link/protocol.h"
#include "signals/script_master.h"
#include "signals/user_data.h"
#include "storage/json_store.h"
#include "storage/secret_sealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

using namespace kova;

namespace {

constexpr int k_master_entries = 100000;

// Stands in for the real sealer, whose key lives in the user's credential store.
class PrefixSealer : public SecretSealer {
public:
    std::string seal(const std::string& plain) override { return "sealed:" + plain; }
    std::string open(const std::string&, const std::string& stored) override {
        return stored.rfind("sealed:", 0) == 0 ? stored.substr(7) : stored;
    }
};

std::string master_name(int i) {
    static const char* const words[] = {"RELIANCE", "SBIN", "TATA STEEL", "INFY", "HDFC BANK"};
    return std::string(words[i % 5]) + "-" + std::to_string(i) + (i % 3 ? "-EQ" : " 24JAN FUT");
}

struct Fixture {
    QTemporaryDir dir;
    QString data_path;
    std::shared_ptr<SecretSealer> sealer = std::make_shared<PrefixSealer>();
    Json download;

    explicit Fixture(const QString& parent) : dir(parent + "/kova-bench-XXXXXX") {
        data_path = dir.filePath("kova_data_9000000000.json");
        JsonStore writer(data_path, sealer);
        writer.put("meta", JsonStore::Fields{{"created", true}, {"mobile", "9000000000"}});
        writer.put("broker_config", JsonStore::Fields{{"broker", "ANGELONE"},
                                                      {"login", "A123"},
                                                      {"password", "1234"},
                                                      {"api_key_val", "key"},
                                                      {"secret", "s"},
                                                      {"totp_secret", "JBSWY3DPEHPK3PXP"},
                                                      {"access_token", "tok"},
                                                      {"customer_id", 42}});
        Json auto_trade = Json::object();
        for (int i = 0; i < 40; ++i)
            auto_trade[std::to_string(500000 + i)] = {
                {"INV_DIR2", {{"active", i % 2 == 0}, {"qty", "5"}, {"prev_signal", "BUY"}}}};
        writer.put("auto_trade", auto_trade);
        Json items = Json::array();
        for (int i = 0; i < k_master_entries; ++i)
            items.push_back(std::to_string(100000 + i) + "|" + master_name(i));
        download = {{"type", "script_master_response"}, {"status", "success"}, {"data", items}};
        const auto answer = protocol::decode_script_master_response(download);
        writer.put(
            "master_db",
            JsonStore::Fields{{"data", master_to_stored(master_from_download(answer.items))}});
    }
};

Fixture& fixture() {
    // fsync costs nothing on a memory file system, so the files go where KOVA_BENCH_DIR says
    // (by default the working directory), which should be a real disk.
    static Fixture f(qEnvironmentVariableIsSet("KOVA_BENCH_DIR")
                         ? qEnvironmentVariable("KOVA_BENCH_DIR")
                         : QDir::currentPath());
    return f;
}

double file_mb() {
    return static_cast<double>(QFileInfo(fixture().data_path).size()) / 1e6;
}

void BM_open_user_data(benchmark::State& state) {
    Fixture& f = fixture();
    size_t entries = 0;
    for (auto _ : state) {
        const auto store = std::make_shared<JsonStore>(f.data_path, f.sealer);
        StoredUserData stored = read_user_data(*store);
        entries = stored.master ? stored.master->size() : 0;
        // The first keystroke must find the master ready.
        benchmark::DoNotOptimize(search_master(*stored.master, QStringLiteral("sbin-9999")));
    }
    if (entries != k_master_entries)
        state.SkipWithError("the master did not come back whole");
    state.counters["file_MB"] = file_mb();
}

void BM_floor_read_and_parse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::ifstream in(QFile::encodeName(f.data_path).constData(), std::ios::binary);
        std::string bytes(static_cast<size_t>(QFileInfo(f.data_path).size()), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        Json parsed = Json::parse(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["file_MB"] = file_mb();
}

// What the UI thread does with the answer once the link thread has parsed it: the list for the
// search, and the write handed to a worker. The wait for that write is left out of the time.
void BM_download_answer(benchmark::State& state) {
    Fixture& f = fixture();
    const auto store = std::make_shared<JsonStore>(f.data_path, f.sealer);
    std::vector<MasterScript> master;
    bool saved = true;
    for (auto _ : state) {
        const auto answer = protocol::decode_script_master_response(f.download);
        master = master_from_download(answer.items);
        auto save = save_master_in_background(store, master);
        state.PauseTiming();
        saved = save.get() && saved;
        state.ResumeTiming();
    }
    if (master.size() != k_master_entries || !saved)
        state.SkipWithError("the download did not come back whole");
}

// The same, until the file holds the new master.
void BM_download_until_saved(benchmark::State& state) {
    Fixture& f = fixture();
    const auto store = std::make_shared<JsonStore>(f.data_path, f.sealer);
    std::vector<MasterScript> master;
    bool saved = true;
    for (auto _ : state) {
        const auto answer = protocol::decode_script_master_response(f.download);
        master = master_from_download(answer.items);
        saved = save_master_in_background(store, master).get() && saved;
    }
    if (master.size() != k_master_entries || !saved)
        state.SkipWithError("the download did not come back whole");
}

BENCHMARK(BM_open_user_data)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_floor_read_and_parse)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_download_answer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_download_until_saved)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Prints the runs as usual and keeps the medians for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto open = reporter.medians.find("BM_open_user_data");
    const auto floor = reporter.medians.find("BM_floor_read_and_parse");
    if (open != reporter.medians.end() && floor != reporter.medians.end() && floor->second > 0)
        std::printf("open median / floor median: %.2f (target <= 1.5)\n",
                    open->second / floor->second);
    const auto download = reporter.medians.find("BM_download_answer");
    if (download != reporter.medians.end())
        std::printf("download answer on the UI thread, median: %.1f ms (target <= 150)\n",
                    download->second);
    const auto saved = reporter.medians.find("BM_download_until_saved");
    if (saved != reporter.medians.end())
        std::printf("download answer until the file holds it, median: %.1f ms\n", saved->second);
    benchmark::Shutdown();
    return 0;
}
