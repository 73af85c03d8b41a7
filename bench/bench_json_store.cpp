// A put on a data file that holds a downloaded script master, against the floor of writing
// the same bytes to a new file, flushing it and renaming it into place.
#include "storage/json_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using kova::Json;
using kova::JsonStore;

namespace {

constexpr int k_master_entries = 100000;

// One data file serves both measurements: the constructor writes it through a store, reopens it
// for the put benchmark and keeps its bytes for the floor. Members are destroyed in reverse order,
// so the store goes before the directory that holds its file.
struct Fixture {
    QTemporaryDir dir;
    QString store_path;
    QByteArray floor_path;
    QByteArray floor_temp;
    std::string bytes; // the data file as the store wrote it
    std::unique_ptr<JsonStore> store;

    // fsync costs nothing on a memory file system, so the files go where KOVA_BENCH_DIR says
    // (by default the working directory), which should be a real disk.
    explicit Fixture(const QString& parent) : dir(parent + "/kova-bench-XXXXXX") {
        store_path = dir.filePath("kova_data_bench.json");
        floor_path = QFile::encodeName(dir.filePath("floor.json"));
        // The temporary file sits beside its target because a rename cannot cross file systems.
        floor_temp = floor_path + ".tmp";

        Json master = {{"data", Json::array()}};
        auto& data = master["data"];
        for (int i = 0; i < k_master_entries; ++i) {
            // Codes run from 100000 to 199999, six digits each, so every entry takes the same
            // space in the file.
            const std::string code = std::to_string(100000 + i);
            data.push_back(
                {{"ScripCode", code}, {"ScripName", "SCRIPNAME" + code}, {"Exchange", "NSE"}});
        }
        {
            // The writer lives only in this block, so it is gone before the measured store opens
            // the finished file.
            JsonStore writer(store_path);
            writer.put("meta", JsonStore::Fields{{"created", true}, {"mobile", "9000000000"}});
            writer.put("master_db", master);
        }
        store = std::make_unique<JsonStore>(store_path);

        // Read once, before any timed put, so the floor's size stays fixed while the puts change
        // the file.
        QFile f(store_path);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll().toStdString();
    }
};

// Built on the first call, which both benchmarks make ahead of their timed loops, then shared by
// every later run and repetition.
Fixture& fixture() {
    static Fixture f(qEnvironmentVariableIsSet("KOVA_BENCH_DIR")
                         ? qEnvironmentVariable("KOVA_BENCH_DIR")
                         : QDir::currentPath());
    return f;
}

void BM_put_small_key(benchmark::State& state) {
    Fixture& f = fixture();
    int n = 0;
    // The growing quantity makes each put differ from the one before it within a run.
    for (auto _ : state)
        f.store->put("auto_trade", Json{{"500325", {{"DIR2", {{"qty", ++n}, {"on", true}}}}}});
    state.counters["file_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

void BM_floor_write_fsync_rename(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const int fd = ::open(f.floor_temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the floor file");
            break;
        }
        size_t done = 0;
        // One write call may take only part of the buffer; the next continues at the offset
        // reached so far.
        while (done < f.bytes.size()) {
            const ssize_t n = ::write(fd, f.bytes.data() + done, f.bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(f.floor_temp.constData(), f.floor_path.constData());
    }
    state.counters["file_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

// Real time counts the waits for the disk, which CPU time would leave out. The repetitions produce
// the median that the reporter collects.
BENCHMARK(BM_put_small_key)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_floor_write_fsync_rename)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Prints the runs as usual and keeps the medians for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // The bare function name is the key, without the suffixes that the options add, so main can
    // look it up. Both times are in milliseconds, so their ratio has no unit.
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
    // A filter on the command line can leave either benchmark out, and then no ratio is printed.
    // Medians of 30 ms and 20 ms would give 1.50.
    const auto put = reporter.medians.find("BM_put_small_key");
    const auto floor = reporter.medians.find("BM_floor_write_fsync_rename");
    if (put != reporter.medians.end() && floor != reporter.medians.end() && floor->second > 0)
        std::printf("put median / floor median: %.2f (target <= 1.5)\n",
                    put->second / floor->second);
    benchmark::Shutdown();
    return 0;
}
