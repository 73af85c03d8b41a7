// Rupees and prices as the screens show them.
#include "storage/money_text.h"

#include <QtTest>

#include <limits>

using namespace kova;

// Lets a Tone travel through QVariant, which the data column in tones_data needs.
Q_DECLARE_METATYPE(Tone)

class TestMoneyText : public QObject {
    Q_OBJECT
private slots:
    void rupees_data();
    void rupees();
    void prices_data();
    void prices();
    void rupees_from_poll_texts_data();
    void rupees_from_poll_texts();
    void tones_data();
    void tones();
};

// Grouping is Indian: the last three digits form one group and those before them go in pairs, so
// 123456.78 reads 1,23,456.78 and a crore reads 1,00,00,000.00.
void TestMoneyText::rupees_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "₹0.00";
    QTest::newRow("three digits") << 999.0 << "₹999.00";
    QTest::newRow("thousand") << 1000.0 << "₹1,000.00";
    QTest::newRow("lakh") << 100000.0 << "₹1,00,000.00";
    QTest::newRow("ten lakh") << 1000000.0 << "₹10,00,000.00";
    QTest::newRow("crore") << 10000000.0 << "₹1,00,00,000.00";
    QTest::newRow("ten thousand crore") << 1e11 << "₹1,00,00,00,00,000.00";
    QTest::newRow("fraction") << 123456.78 << "₹1,23,456.78";
    QTest::newRow("one decimal") << 12.3 << "₹12.30";
    // The double is slightly above 0.3; rounding to two decimals hides the difference.
    QTest::newRow("sum that is not exact") << 0.1 + 0.2 << "₹0.30";
    QTest::newRow("rounded up") << 1234.567 << "₹1,234.57";
    // Rounding has to come before grouping: 999.999 becomes 1000.00 and only then needs a comma.
    QTest::newRow("rounded into a new group") << 999.999 << "₹1,000.00";
    // The sign stands before the rupee symbol and is a true minus sign, not a hyphen.
    QTest::newRow("negative") << -1234.5 << "−₹1,234.50";
    QTest::newRow("negative lakh") << -123456.78 << "−₹1,23,456.78";
    // The sign depends on the rounded value: -0.004 rounds to 0.00, so no minus is shown.
    QTest::newRow("negative rounding to zero") << -0.004 << "₹0.00";
    QTest::newRow("negative zero") << -0.0 << "₹0.00";
    // Values that are not finite have no digits to show and become a dash.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "—";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "—";
}

void TestMoneyText::rupees() {
    QFETCH(double, amount);
    QTEST(format_rupees(amount), "text");
}

// Prices, unlike rupee amounts, carry no symbol and no grouping. The exchange decides the number
// of decimals: four for the currency codes here, two for the others.
void TestMoneyText::prices_data() {
    QTest::addColumn<double>("price");
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("text");
    QTest::newRow("NSE cash") << 512.5 << "NSE"
                              << "512.50";
    QTest::newRow("BSE cash, no grouping") << 124567.5 << "BSE"
                                           << "124567.50";
    QTest::newRow("Sharekhan cash") << 2456.755 << "NC"
                                    << "2456.76";
    QTest::newRow("derivatives") << 24500.0 << "NFO"
                                 << "24500.00";
    QTest::newRow("commodities") << 71234.0 << "MCX"
                                 << "71234.00";
    QTest::newRow("currency, Angel One") << 83.1225 << "CDS"
                                         << "83.1225";
    // The code is matched without regard to case or to blanks around it, so " rn " still gets four
    // decimals.
    QTest::newRow("currency, Sharekhan, any case") << 83.12 << " rn "
                                                   << "83.1200";
    // An empty exchange falls back to two decimals.
    QTest::newRow("unknown exchange") << 1.0 << ""
                                      << "1.00";
    QTest::newRow("negative rounding to zero") << -0.001 << "NSE"
                                               << "0.00";
}

// Tests the two functions as a pair: price_decimals picks the count and format_price rounds to it.
void TestMoneyText::prices() {
    QFETCH(double, price);
    QFETCH(QString, exchange);
    QTEST(format_price(price, price_decimals(exchange)), "text");
}

// Amounts that arrive as text are parsed and then shown like any rupee amount. Text that is no
// number passes through unchanged, and empty text stays empty instead of turning into zero.
void TestMoneyText::rupees_from_poll_texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("funds text") << "25000.50"
                                << "₹25,000.50";
    QTest::newRow("negative") << "-2.50"
                              << "−₹2.50";
    QTest::newRow("blanks") << " 12 "
                            << "₹12.00";
    QTest::newRow("no number: as it is") << "n/a"
                                         << "n/a";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMoneyText::rupees_from_poll_texts() {
    QFETCH(QString, text);
    QTEST(rupees_from_text(text), "shown");
}

void TestMoneyText::tones_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<Tone>("tone");
    QTest::newRow("zero") << 0.0 << Tone::Neutral;
    QTest::newRow("less than half a paisa") << 0.004 << Tone::Neutral;
    QTest::newRow("less than half a paisa below") << -0.004 << Tone::Neutral;
    QTest::newRow("a paisa") << 0.01 << Tone::Gain;
    QTest::newRow("a paisa below") << -0.01 << Tone::Loss;
    QTest::newRow("large loss") << -1.5e7 << Tone::Loss;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << Tone::Neutral;
}

// Besides the expected tone, each row checks that the tone is neutral exactly when the amount
// reads ₹0.00 or is not finite. The second case is needed because a NaN is neutral but reads as a
// dash.
void TestMoneyText::tones() {
    QFETCH(double, amount);
    QTEST(amount_tone(amount), "tone");
    // What reads as zero is coloured as zero.
    QCOMPARE(amount_tone(amount) == Tone::Neutral,
             format_rupees(amount) == QString("₹0.00") || !std::isfinite(amount));
}

QTEST_GUILESS_MAIN(TestMoneyText)
#include "tst_money_text.moc"
