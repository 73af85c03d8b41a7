/*
 * Checks how AppSettings::load_from() turns an INI file into settings, and what it falls back to
 * when the file or a value cannot be used. One test loads a path that does not exist and compares
 * the result with AppSettings::defaults(). The other runs from a table: values_data() supplies INI
 * text, a field name and an expected text, and values() writes the INI text to a temporary file,
 * loads it and compares the named field as a string. Rows for a rejected nonce, state or quantity
 * take their expected text from defaults(), so they test the fallback and not a fixed value.
 */
#include "storage/app_settings.h"
#include "storage/log.h"

#include <QTemporaryDir>
#include <QtTest>

using kova::AppSettings;

class TestAppSettings : public QObject {
    Q_OBJECT
private slots:
    void missing_file_gives_defaults();
    // QtTest pairs these two by name: values() runs once for each row that values_data() adds.
    void values_data();
    void values();
};

void TestAppSettings::missing_file_gives_defaults() {
    const AppSettings s = AppSettings::load_from("/nonexistent/kova_client.ini");
    const AppSettings d = AppSettings::defaults();
    QCOMPARE(s.secure_markers, d.secure_markers);
    // The sizes are pinned as well, since comparing the two results alone would still pass if both
    // were empty.
    QCOMPARE(s.secure_markers.size(), 3);
    QCOMPARE(s.sharekhan_nonce.size(), 16);
    QCOMPARE(s.sharekhan_state.size(), 5);
    QVERIFY(s.angelone_api_root.startsWith("https://"));
    QVERIFY(s.sharekhan_api_root.startsWith("https://"));
    QVERIFY(s.tls_extra_ca_file.isEmpty());
}

// Each row: the INI text, then the field to read and the value expected.
void TestAppSettings::values_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    const AppSettings d = AppSettings::defaults();

    QTest::newRow("phone") << "[support]\nphone=+91 98000 00001\n"
                           << "phone"
                           << "+91 98000 00001";
    // QSettings splits an unquoted INI value at its commas, so the quotes are what keep this
    // number one string.
    QTest::newRow("phone with comma stays whole") << "[support]\nphone=\"+91 1, ext 2\"\n"
                                                  << "phone"
                                                  << "+91 1, ext 2";
    QTest::newRow("markers trimmed, blanks dropped")
        << "[link]\nsecure_markers=a.test, b.test ,,c.test\n"
        << "markers"
        << "a.test|b.test|c.test";
    QTest::newRow("one marker") << "[link]\nsecure_markers=only.test\n"
                                << "markers"
                                << "only.test";
    QTest::newRow("roots") << "[angelone]\napi_root=http://"
                              "127.0.0.1:8001\n[sharekhan]\napi_root=http://127.0.0.1:8002\n"
                           << "roots"
                           << "http://127.0.0.1:8001|http://127.0.0.1:8002";
    QTest::newRow("nonce") << "[sharekhan]\nnonce_hex=000102030405060708090a0b0c0d0e0f\n"
                           << "nonce"
                           << "000102030405060708090a0b0c0d0e0f";
    // Two bytes instead of sixteen: the default nonce is used whole, and the given bytes are not
    // padded out.
    QTest::newRow("short nonce falls back") << "[sharekhan]\nnonce_hex=0001\n"
                                            << "nonce" << QString(d.sharekhan_nonce.toHex());
    // The text has the full 32 characters and fails only because zz is not hex, unlike the short
    // row above.
    QTest::newRow("non-hex nonce falls back")
        << "[sharekhan]\nnonce_hex=zz0102030405060708090a0b0c0d0e0f\n"
        << "nonce" << QString(d.sharekhan_nonce.toHex());
    QTest::newRow("state") << "[sharekhan]\nstate=54321\n"
                           << "state"
                           << "54321";
    QTest::newRow("state of four digits falls back") << "[sharekhan]\nstate=1234\n"
                                                     << "state" << d.sharekhan_state;
    QTest::newRow("ca file") << "[tls]\nextra_ca_file=/etc/kova/ca.pem\n"
                             << "ca"
                             << "/etc/kova/ca.pem";
    QTest::newRow("max quantity") << "[trading]\nmax_quantity=2500\n"
                                  << "max_qty"
                                  << "2500";
    // Zero reads well as a number, so this row covers the range, and the next one covers text that
    // is no number.
    QTest::newRow("max quantity of zero falls back")
        << "[trading]\nmax_quantity=0\n"
        << "max_qty" << QString::number(d.max_quantity);
    QTest::newRow("max quantity of text falls back")
        << "[trading]\nmax_quantity=lots\n"
        << "max_qty" << QString::number(d.max_quantity);
    QTest::newRow("confirmation off") << "[trading]\nconfirm_manual_orders=false\n"
                                      << "confirm"
                                      << "off";
    // Text that is neither true nor false keeps the confirmation, so a typing slip in the file
    // does not switch it off.
    QTest::newRow("confirmation unreadable stays on") << "[trading]\nconfirm_manual_orders=maybe\n"
                                                      << "confirm"
                                                      << "on";
    QTest::newRow("confirmation by default") << ""
                                             << "confirm"
                                             << "on";
    // The packaged value: QSettings must hand back the shell-like text untouched.
    QTest::newRow("data folder")
        << "[paths]\ndata_dir=${XDG_DATA_HOME:-~/.local/share}/kova-client\n"
        << "data_dir"
        << "${XDG_DATA_HOME:-~/.local/share}/kova-client";
    QTest::newRow("no data folder by default") << ""
                                               << "data_dir"
                                               << "";
}

void TestAppSettings::values() {
    QFETCH(QString, ini);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("kova_client.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ini.toUtf8());
    // Closing flushes the buffered text to disk; without it load_from() could read an empty file.
    f.close();

    const AppSettings s = AppSettings::load_from(path);
    QString got;
    if (field == "phone")
        got = s.support_phone;
    else if (field == "markers")
        got = s.secure_markers.join('|');
    else if (field == "roots")
        got = s.angelone_api_root + '|' + s.sharekhan_api_root;
    else if (field == "nonce")
        got = QString(s.sharekhan_nonce.toHex());
    else if (field == "state")
        got = s.sharekhan_state;
    else if (field == "ca")
        got = s.tls_extra_ca_file;
    else if (field == "max_qty")
        got = QString::number(s.max_quantity);
    else if (field == "confirm")
        got = s.confirm_manual_orders ? "on" : "off";
    else if (field == "data_dir")
        got = s.data_dir;
    // A field name matched by no branch leaves got empty, so a misspelt name fails here unless the
    // row expects an empty text.
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
