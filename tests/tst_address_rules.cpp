/*
 * Checks resolve_server_address against a table of typed addresses, comparing the URL, the log
 * line and the plain_remote flag it returns. Qt Test pairs the two slots by the _data suffix:
 * resolves_data fills the table first, then resolves runs once per row with the same marker list.
 * Rows share no state, so each can be read and changed alone.
 */
#include "link/address_rules.h"

#include <QtTest>

using kova::resolve_server_address;

class TestAddressRules : public QObject {
    Q_OBJECT
private slots:
    void resolves_data();
    void resolves();
};

// Column names and types must match what resolves() fetches, and each row streams its values in
// this column order.
void TestAddressRules::resolves_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("line_prefix");
    QTest::addColumn<bool>("plain_remote");

    // The expected log line is one of these prefixes plus the URL, so the trailing space matters.
    // The rows use the first whenever port 9001 is appended, even for a remote host, and the
    // second when a plain address already carries a port.
    const QString local = "CLIENT: Detected Local IP. Connecting to: ";
    const QString custom = "CLIENT: Custom Address. Connecting to: ";
    const QString secure = "CLIENT: Detected Secure Cloud Domain. Connecting to: ";
    const QString typed_tls = "CLIENT: Secure Address. Connecting to: ";

    QTest::newRow("bare host") << "localhost"
                               << "ws://localhost:9001" << local << false;
    QTest::newRow("remote ip") << "192.0.2.7"
                               << "ws://192.0.2.7:9001" << local << true;
    QTest::newRow("loopback ip") << "127.0.0.1"
                                 << "ws://127.0.0.1:9001" << local << false;
    QTest::newRow("other loopback ip") << "127.8.9.10:7000"
                                       << "ws://127.8.9.10:7000" << custom << false;
    QTest::newRow("loopback v6") << "[::1]:9001"
                                 << "ws://[::1]:9001" << custom << false;
    QTest::newRow("remote v6") << "[2001:db8::5]:9001"
                               << "ws://[2001:db8::5]:9001" << custom << true;
    // Guards against a prefix test on "localhost": this host is remote, so the flag must be true.
    QTest::newRow("name only looking local") << "localhost.example.com"
                                             << "ws://localhost.example.com:9001" << local << true;
    QTest::newRow("host and port") << "localhost:80"
                                   << "ws://localhost:80" << custom << false;
    QTest::newRow("remote host and port") << "signals.example.com:9001"
                                          << "ws://signals.example.com:9001" << custom << true;
    QTest::newRow("http prefix dropped") << "http://localhost:80"
                                         << "ws://localhost:80" << custom << false;
    // Only a typed wss scheme or a marker selects TLS; https is stripped like http.
    QTest::newRow("https does not make it secure") << "https://localhost:80"
                                                   << "ws://localhost:80" << custom << false;
    QTest::newRow("typed ws stays plain") << "ws://192.0.2.7:9001"
                                          << "ws://192.0.2.7:9001" << custom << true;
    QTest::newRow("typed wss kept") << "wss://signals.example.com:8443"
                                    << "wss://signals.example.com:8443" << typed_tls << false;
    // No 9001 is appended here, which leaves the port to the wss default of 443.
    QTest::newRow("typed wss without port adds none") << "wss://localhost"
                                                      << "wss://localhost" << typed_tls << false;
    QTest::newRow("typed wss with path and blanks")
        << "  wss://203.0.113.4/feed "
        << "wss://203.0.113.4/feed" << typed_tls << false;
    QTest::newRow("typed wss in capitals") << "WSS://signals.example.com"
                                           << "wss://signals.example.com" << typed_tls << false;
    QTest::newRow("wss inside the text is no request for TLS") << "host.wss://x:1"
                                                               << "ws://host.x:1" << custom << true;
    QTest::newRow("blanks around") << "  localhost \t"
                                   << "ws://localhost:9001" << local << false;
    QTest::newRow("scheme inside the text removed too") << "hostws://name"
                                                        << "ws://hostname:9001" << local << true;
    QTest::newRow("marker") << "demo.example-cloud.test"
                            << "wss://demo.example-cloud.test" << secure << false;
    QTest::newRow("marker with scheme and path") << "https://x.tunnel.test/feed"
                                                 << "wss://x.tunnel.test/feed" << secure << false;
    // The marker outranks the typed scheme. The URL would be the same either way, so the log
    // prefix is what shows which rule won.
    QTest::newRow("marker typed with wss") << "wss://x.tunnel.test"
                                           << "wss://x.tunnel.test" << secure << false;
    QTest::newRow("marker with port keeps it") << "x.tunnel.test:443"
                                               << "wss://x.tunnel.test:443" << secure << false;
    QTest::newRow("marker in other case does not match")
        << "x.TUNNEL.test"
        << "ws://x.TUNNEL.test:9001" << local << true;
    // With no host the port is still appended, and the result is not flagged as remote.
    QTest::newRow("empty address") << ""
                                   << "ws://:9001" << local << false;
}

void TestAddressRules::resolves() {
    QFETCH(QString, typed);
    QFETCH(QString, url);
    QFETCH(QString, line_prefix);
    // Markers match within longer text: the rows put a subdomain before them and a port or path
    // after.
    const QStringList markers{"example-cloud.test", "tunnel.test", "quick.test"};
    const auto target = resolve_server_address(typed, markers);
    QCOMPARE(target.url, url);
    QCOMPARE(target.log_line, line_prefix + url);
    // QTEST fetches the expected value from the named column itself, so this column needs no
    // QFETCH above.
    QTEST(target.plain_remote, "plain_remote");
}

// The tests run without an application object. The moc include below is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestAddressRules)
#include "tst_address_rules.moc"
