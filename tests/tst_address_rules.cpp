#include "link/address_rules.h"

#include <QtTest>

using kova::resolve_server_address;

class TestAddressRules : public QObject {
    Q_OBJECT
private slots:
    void resolves_data();
    void resolves();
};

void TestAddressRules::resolves_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("line_prefix");

    const QString local = "CLIENT: Detected Local IP. Connecting to: ";
    const QString custom = "CLIENT: Custom Address. Connecting to: ";
    const QString secure = "CLIENT: Detected Secure Cloud Domain. Connecting to: ";

    QTest::newRow("bare host") << "localhost"
                               << "ws://localhost:9001" << local;
    QTest::newRow("ip") << "192.0.2.7"
                        << "ws://192.0.2.7:9001" << local;
    QTest::newRow("host and port") << "localhost:80"
                                   << "ws://localhost:80" << custom;
    QTest::newRow("http prefix dropped") << "http://localhost:80"
                                         << "ws://localhost:80" << custom;
    QTest::newRow("https does not make it secure") << "https://localhost:80"
                                                   << "ws://localhost:80" << custom;
    QTest::newRow("wss prefix leaves no colon") << "wss://localhost"
                                                << "ws://localhost:9001" << local;
    QTest::newRow("blanks around") << "  localhost \t"
                                   << "ws://localhost:9001" << local;
    QTest::newRow("scheme inside the text removed too") << "hostws://name"
                                                        << "ws://hostname:9001" << local;
    QTest::newRow("marker") << "demo.example-cloud.test"
                            << "wss://demo.example-cloud.test" << secure;
    QTest::newRow("marker with scheme and path") << "https://x.tunnel.test/feed"
                                                 << "wss://x.tunnel.test/feed" << secure;
    QTest::newRow("marker with port keeps it") << "x.tunnel.test:443"
                                               << "wss://x.tunnel.test:443" << secure;
    QTest::newRow("marker in other case does not match") << "x.TUNNEL.test"
                                                         << "ws://x.TUNNEL.test:9001" << local;
    QTest::newRow("empty address") << ""
                                   << "ws://:9001" << local;
}

void TestAddressRules::resolves() {
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QFETCH(QString, line_prefix);
    const QStringList markers{"example-cloud.test", "tunnel.test", "quick.test"};
    const auto target = resolve_server_address(typed, markers);
    QCOMPARE(target.url, url);
    QCOMPARE(target.log_line, line_prefix + url);
}

QTEST_APPLESS_MAIN(TestAddressRules)
#include "tst_address_rules.moc"
