/*
 * Checks six-digit time codes in three ways: against fixed vectors, against the oathtool program
 * where it is installed, and with secrets that must be refused. The _data functions supply rows,
 * and the test of the same name runs once for each row. Two helpers turn awkward results into
 * strings, one from an exception and the other from a child process; an empty string means no
 * failure from the first and no code from the second.
 */
#include "broker/totp.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <cstdint>

using kova::totp_code;
using kova::TotpError;

namespace {

// The RFC 6238 SHA-1 seed "12345678901234567890" in Base32.
const QString rfc_secret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// An accepted secret gives an empty string, so a row that expects a refusal then fails on the
// missing words.
QString failure_of(const QString& secret) {
    try {
        totp_code(secret, 59);
    } catch (const TotpError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Empty if the program cannot be started, takes over 30 seconds or exits with an error, so one
// call also tells the caller whether it can be used. The @ form passes seconds since 1970, which
// keeps the answer independent of the machine's clock.
QString oathtool_code(const QString& secret, std::int64_t at) {
    QProcess p;
    p.start(QStringLiteral("oathtool"),
            {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("-N"),
             QStringLiteral("@%1").arg(at), secret});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TstTotp : public QObject {
    Q_OBJECT
private slots:
    void rfc_vectors_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("code");
        // The RFC's 8-digit codes cut to their last six digits.
        QTest::newRow("59") << rfc_secret << qint64(59) << "287082";
        QTest::newRow("1111111109") << rfc_secret << qint64(1111111109) << "081804";
        QTest::newRow("1111111111") << rfc_secret << qint64(1111111111) << "050471";
        QTest::newRow("1234567890, leading zeros") << rfc_secret << qint64(1234567890) << "005924";
        QTest::newRow("2000000000") << rfc_secret << qint64(2000000000) << "279037";
        QTest::newRow("20000000000, past 2038") << rfc_secret << qint64(20000000000) << "353130";
        QTest::newRow("lower case") << rfc_secret.toLower() << qint64(59) << "287082";
        QTest::newRow("with padding")
            << QStringLiteral("JBSWY3DPEHPK3PX=") << qint64(59) << "631024";
        QTest::newRow("padding supplied")
            << QStringLiteral("JBSWY3DPEHPK3PX") << qint64(59) << "631024";
        // In whole numbers 30 / 30 and 59 / 30 both give step 1, so the code equals that of the
        // first row.
        QTest::newRow("first second of the same step") << rfc_secret << qint64(30) << "287082";
    }
    void rfc_vectors() {
        QFETCH(QString, secret);
        QFETCH(qint64, at);
        QFETCH(QString, code);
        QCOMPARE(totp_code(secret, at), code);
    }

    void agrees_with_oathtool() {
        if (oathtool_code(rfc_secret, 59).isEmpty())
            QSKIP("oathtool is missing: codes cannot be compared with it");
        auto* rng = QRandomGenerator::global();
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
        for (int i = 0; i < 12; ++i) {
            // Lengths of whole bytes: 16 to 40 characters, some not a multiple of 8.
            static const int lengths[] = {16, 26, 32, 39, 40, 24, 18, 20};
            // Twelve rounds use the eight lengths once and then the first four again. 26
            // characters hold 130 bits: 16 bytes and 2 random bits left over, which both sides
            // have to treat alike.
            const int length = lengths[i % 8];
            QString secret;
            for (int k = 0; k < length; ++k)
                secret += alphabet.at(rng->bounded(alphabet.size()));
            const std::int64_t at = 1'600'000'000 + rng->bounded(400'000'000);
            const QString ours = totp_code(i % 2 ? secret.toLower() : secret, at);
            QCOMPARE(ours, oathtool_code(secret, at));
        }
    }

    void bad_secrets_say_why_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("words");
        QTest::newRow("digit 1") << "JBSWY3DPEHPK3PX1"
                                 << "not valid Base32";
        QTest::newRow("digit 8 and 0") << "JBSW80DPEHPK3PXP"
                                       << "not valid Base32";
        QTest::newRow("blank inside") << "JBSWY3DP EHPK3PXP"
                                      << "not valid Base32";
        // Eight of the nine characters make five bytes; the ninth carries 5 bits, too few for
        // another byte.
        QTest::newRow("impossible length") << "JBSWY3DPE"
                                           << "not valid Base32";
        QTest::newRow("empty") << ""
                               << "empty";
        QTest::newRow("only padding") << "========"
                                      << "empty";
    }
    void bad_secrets_say_why() {
        QFETCH(QString, secret);
        QFETCH(QString, words);
        const QString failure = failure_of(secret);
        QVERIFY2(failure.contains(words), qPrintable(failure));
        // The message must not repeat the secret. The empty secret is left out because every
        // string contains the empty string.
        if (!secret.isEmpty())
            QVERIFY(!failure.contains(secret.trimmed()));
    }
};

QTEST_GUILESS_MAIN(TstTotp)
#include "tst_totp.moc"
