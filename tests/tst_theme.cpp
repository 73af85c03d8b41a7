// Contrast of the dark theme's text colours, by WCAG 2's formula, and the colours the
// dashboard's titles and status texts are given.
#include "ui/dashboard_page.h"
#include "ui/theme.h"

#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

using namespace kova;

namespace {

// The colour a style sheet gives its text, or an invalid colour.
QColor text_colour_of(const QString& style) {
    static const QRegularExpression colour(QStringLiteral("(?:^|[;\\s])color\\s*:\\s*([^;]+)"));
    const auto m = colour.match(style);
    return m.hasMatch() ? QColor(m.captured(1).trimmed()) : QColor();
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void contrast_formula_data();
    void contrast_formula();
    void text_colours_read_on_every_background_data();
    void text_colours_read_on_every_background();
    void dashboard_titles_and_status_texts_read();
};

void TestTheme::contrast_formula_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("white on black") << "#ffffff"
                                    << "#000000" << 21.0;
    QTest::newRow("same colour") << "#1e1e1e"
                                 << "#1e1e1e" << 1.0;
    QTest::newRow("order does not matter") << "#000000"
                                           << "#ffffff" << 21.0;
    // The grey that just passes AA on white.
    QTest::newRow("#767676 on white") << "#767676"
                                      << "#ffffff" << 4.54;
    QTest::newRow("pure red on the panel") << "#ff0000"
                                           << "#252526" << 3.83;
}

void TestTheme::contrast_formula() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, ratio);
    QVERIFY(std::fabs(contrast_ratio(QColor(a), QColor(b)) - ratio) < 0.01);
}

void TestTheme::text_colours_read_on_every_background_data() {
    QTest::addColumn<QString>("text");
    for (const char* c : {palette::text, palette::gain, palette::loss, palette::muted,
                          palette::warning, palette::info, palette::history})
        QTest::newRow(c) << QString(c);
    // The names the status texts are set with, as they are shown.
    for (const char* name : {"green", "red", "orange", "blue"})
        QTest::newRow(name) << readable_text_colour(name);
}

void TestTheme::text_colours_read_on_every_background() {
    QFETCH(QString, text);
    for (const char* bg : {palette::window, palette::panel, palette::sidebar, palette::header})
        QVERIFY2(contrast_ratio(QColor(text), QColor(bg)) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3")
                                .arg(text, bg)
                                .arg(contrast_ratio(QColor(text), QColor(bg)))));
}

// Every label of the dashboard that sets its own colour reads on the panel it sits on.
void TestTheme::dashboard_titles_and_status_texts_read() {
    DashboardPage page;
    QStringList titles;
    for (QLabel* label : page.findChildren<QLabel*>()) {
        const QColor colour = text_colour_of(label->styleSheet());
        if (!colour.isValid() || label->text().isEmpty())
            continue;
        // Placeholder pages and the payment QR box stand on their own backgrounds.
        if (label->styleSheet().contains(QLatin1String("background")) ||
            label->styleSheet().contains(QLatin1String("20pt")))
            continue;
        titles << label->text();
        QVERIFY2(contrast_ratio(colour, QColor(palette::panel)) >= 4.5,
                 qPrintable(label->text() + " in " + colour.name()));
    }
    for (const char* title :
         {"HOLDINGS", "NET POSITIONS", "PENDING ORDERS", "ORDER HISTORY", "ACTIVE BROKER", "None"})
        QVERIFY2(titles.contains(title), title);
    QVERIFY(!titles.contains("REJECTED ORDERS"));
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
