// The hand-over of snapshots between the link thread and the UI thread, driven without threads:
// a list stands for the UI thread's event queue, in posting order.
#include "link/snapshot_slot.h"

#include <QtTest>

#include <deque>
#include <variant>

using kova::Json;
using kova::SnapshotSlot;

namespace {

// What the link thread posted: a wake-up token, or another message's name.
using Posted = std::variant<quint64, QString>;

struct Harness {
    SnapshotSlot slot;
    std::deque<Posted> queue;
    QStringList delivered;

    void arrive(const QString& name) {
        if (name.startsWith(QLatin1Char('S'))) {
            if (const quint64 token = slot.offer(Json{{"script_data", name.toStdString()}}))
                queue.push_back(token);
        } else {
            queue.push_back(name);
            slot.note_other_posted();
        }
    }
    void handle_one() {
        const Posted p = queue.front();
        queue.pop_front();
        if (const auto* token = std::get_if<quint64>(&p)) {
            if (auto s = slot.take(*token))
                delivered << QString::fromStdString(s->at("script_data").get<std::string>());
        } else {
            delivered << std::get<QString>(p);
        }
    }
};

} // namespace

class TestSnapshotSlot : public QObject {
    Q_OBJECT
private slots:
    void delivers_newest_snapshot_in_arrival_order_data();
    void delivers_newest_snapshot_in_arrival_order();
};

void TestSnapshotSlot::delivers_newest_snapshot_in_arrival_order_data() {
    // `steps`: S* a snapshot arrives, N* another message arrives, "ui" the UI thread handles
    // one posted event, "busy" ends a stretch where the UI thread ran nothing (it then drains).
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("delivered");
    QTest::addColumn<int>("superseded");

    QTest::newRow("UI keeps up: every snapshot") << "S1 ui S2 ui S3 ui"
                                                 << "S1 S2 S3" << 0;
    QTest::newRow("UI blocked: only the newest") << "S1 S2 S3 S4 busy"
                                                 << "S4" << 3;
    QTest::newRow("others kept in order, snapshot stays behind the ones before it")
        << "N1 S1 S2 N2 S3 S4 N3 busy"
        << "N1 N2 S4 N3" << 3;
    QTest::newRow("others only") << "N1 N2 N3 busy"
                                 << "N1 N2 N3" << 0;
    QTest::newRow("snapshot after the wake-up was taken gets its own") << "S1 S2 ui S3 busy"
                                                                       << "S2 S3" << 1;
    QTest::newRow("stale wake-up hands over nothing") << "S1 N1 S2 ui ui busy"
                                                      << "N1 S2" << 1;
    QTest::newRow("snapshot arriving while another message waits follows it") << "N1 S1 busy"
                                                                              << "N1 S1" << 0;
}

void TestSnapshotSlot::delivers_newest_snapshot_in_arrival_order() {
    QFETCH(QString, steps);
    QFETCH(QString, delivered);
    QFETCH(int, superseded);

    Harness h;
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        if (step == QLatin1String("ui"))
            h.handle_one();
        else if (step == QLatin1String("busy"))
            while (!h.queue.empty())
                h.handle_one();
        else
            h.arrive(step);
    }
    QCOMPARE(h.delivered.join(QLatin1Char(' ')), delivered);
    QCOMPARE(h.slot.superseded(), quint64(superseded));
    QVERIFY(h.queue.empty());
}

QTEST_APPLESS_MAIN(TestSnapshotSlot)
#include "tst_snapshot_slot.moc"
