// A user's data file as found on disk: loaded, read as the session reads it, saved and loaded
// again. Whatever the file held, what the store shows must survive its own save unchanged,
// and a second save must write the same bytes.
#include "fuzz_check.h"
#include "signals/user_data.h"
#include "storage/json_store.h"
#include "storage/secret_sealer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string_view>

using namespace kova;

namespace {

// Stands in for the real sealer, whose key lives in the user's credential store.
class PrefixSealer : public SecretSealer {
public:
    std::string seal(const std::string& plain) override { return "sealed:" + plain; }
    std::string open(const std::string&, const std::string& stored) override {
        return stored.rfind("sealed:", 0) == 0 ? stored.substr(7) : stored;
    }
};

QTemporaryDir& work_dir() {
    // Memory-backed when the machine has it: every input is written and synced twice.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/kova-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kova-fuzz-XXXXXX"));
    return dir;
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(work_dir().isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = work_dir().filePath(QStringLiteral("kova_data_9000000000.json"));
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                   static_cast<qint64>(size));
    }
    const auto sealer = std::make_shared<PrefixSealer>();
    JsonStore first(path, sealer);
    (void)read_user_data(first);
    FUZZ_CHECK(first.save());
    const QByteArray saved = file_bytes(path);

    JsonStore second(path, sealer);
    const std::optional<Json> input =
        parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (input && input->is_object())
        for (auto it = input->begin(); it != input->end(); ++it)
            FUZZ_CHECK(to_wire_text(first.get(it.key())) == to_wire_text(second.get(it.key())));
    FUZZ_CHECK(second.matches_file());
    FUZZ_CHECK(second.save());
    FUZZ_CHECK(file_bytes(path) == saved);
    return 0;
}
