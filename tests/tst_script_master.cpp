/*
 * Follows the script list through its whole path: built from a server download or from stored
 * JSON, written back, searched by prefix, and used to plan an add request. Searching and adding
 * both ignore case and outer blanks, and the last test ties them together by running one record
 * through both. Tables pair a _data function with the test of the same name, which Qt Test runs
 * once per row. Each test builds its own master from text, so order does not matter.
 */
#include "link/protocol.h"
#include "signals/script_master.h"
#include "storage/json_text.h"

#include <QtTest>

using namespace kova;

namespace {

// Takes the same route as reading the data file, so the tests also cover how search keys are
// derived on load. The text must be valid JSON, because the parse result is used unchecked.
std::vector<MasterScript> master_of(const QString& stored) {
    return master_from_stored(*parse_json(to_std(stored)));
}

// Both %1 markers are replaced by the one arg call, so i = 7 gives code "7" and name "SB7". The
// names all start with SB, so a search for "sb" matches every record.
QString many_sb(int n) {
    QStringList items;
    for (int i = 0; i < n; ++i)
        items << QString(R"({"ScripCode": "%1", "ScripName": "SB%1"})").arg(i);
    return "[" + items.join(", ") + "]";
}

// The first n names in the order many_sb creates them, which is the order a search has to return.
QStringList sb_names(int n) {
    QStringList names;
    for (int i = 0; i < n; ++i)
        names << QString("SB%1").arg(i);
    return names;
}

} // namespace

class TestScriptMaster : public QObject {
    Q_OBJECT
private slots:
    void type_ahead_data();
    void type_ahead();
    void add_request_data();
    void add_request();
    void download_data();
    void download();
    void stored_form_data();
    void stored_form();
    void stored_names_search_as_typed_data();
    void stored_names_search_as_typed();
};

void TestScriptMaster::type_ahead_data() {
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("suggested");

    // Mixes records with a plain text entry, a record without a name, and a repeated SBIN, so that
    // one list serves several rows.
    const QString master =
        R"([{"ScripCode": "1", "ScripName": "SBIN"}, {"ScripCode": "2", "ScripName": "ACC"},
            {"ScripCode": "3", "ScripName": " sbicard "}, "SBILIFE", {"ScripCode": "4"},
            {"ScripCode": "5", "ScripName": "SBIN"}])";
    // Typing "  sb " finds four entries. The plain text SBILIFE is suggested too, the repeated
    // SBIN is not merged, and " sbicard " comes back with its blanks.
    QTest::newRow("blanks and case ignored, names as stored, master order")
        << master << "  sb " << QStringList{"SBIN", " sbicard ", "SBILIFE", "SBIN"};
    QTest::newRow("prefix only") << master << "bin" << QStringList{};
    QTest::newRow("whole name") << master << "acc" << QStringList{"ACC"};
    QTest::newRow("empty text") << master << "" << QStringList{};
    // Once trimmed, the text is an empty prefix, which would match everything. It must give no
    // suggestions instead.
    QTest::newRow("blank text") << master << "   " << QStringList{};
    QTest::newRow("empty master") << "[]"
                                  << "SB" << QStringList{};
    // Of 120 matches only SB0 to SB49 are returned. The next row sits exactly on the limit and
    // must lose nothing.
    QTest::newRow("at most 50, the first ones") << many_sb(120) << "sb" << sb_names(50);
    QTest::newRow("exactly 50") << many_sb(50) << "SB" << sb_names(50);
}

void TestScriptMaster::type_ahead() {
    QFETCH(QString, master);
    QFETCH(QString, typed);
    QFETCH(QStringList, suggested);
    QCOMPARE(search_master(master_of(master), typed), suggested);
}

void TestScriptMaster::add_request_data() {
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("request"); // code|name|exchange|list|found; "none": nothing sent

    const QString master =
        R"([{"ScripCode": "3045", "ScripName": "SBIN", "Exchange": "NSE"},
            {"ScripCode": "9999", "ScripName": " sbin "},
            {"ScripCode": "500", "ScripName": "RELIANCE", "Exchange": "BSE"},
            {"ScripName": "NOCODE"}, {"ScripCode": "7", "ScripName": "NOEXCH"},
            "TEXTONLY"])";
    // Two records match once trimmed and upper-cased. The first supplies code 3045, and 9999 is
    // passed over.
    QTest::newRow("match, case and blanks aside; first of two") << master << " sbin "
                                                                << "INV"
                                                                << "3045|SBIN|NSE|INVESTMENT|1";
    QTest::newRow("master's exchange") << master << "reliance"
                                       << "INTRA"
                                       << "500|RELIANCE|BSE|INTRADAY|1";
    QTest::newRow("exchange missing is NSE") << master << "NOEXCH"
                                             << "INV"
                                             << "7|NOEXCH|NSE|INVESTMENT|1";
    // An unknown name is still sent: "tcs" is upper-cased and serves as both code and name, with
    // the found flag at 0.
    QTest::newRow("not in master: the name as code") << master << "tcs"
                                                     << "INV"
                                                     << "TCS|TCS|NSE|INVESTMENT|0";
    // The name does match a record here, but without a code it is handled as not found.
    QTest::newRow("record without code: the name as code") << master << "nocode"
                                                           << "INTRA"
                                                           << "NOCODE|NOCODE|NSE|INTRADAY|0";
    // Type-ahead suggests plain text entries, but they carry no code, so adding one falls back to
    // the name.
    QTest::newRow("plain text entries never match") << master << "textonly"
                                                    << "INV"
                                                    << "TEXTONLY|TEXTONLY|NSE|INVESTMENT|0";
    // The tab is compared with case, so "inv" is not "INV" and lands in INTRADAY.
    QTest::newRow("any other tab is Intraday") << "[]"
                                               << "X"
                                               << "inv"
                                               << "X|X|NSE|INTRADAY|0";
    // A blank name is the one input in this table that yields no request at all.
    QTest::newRow("blank name") << master << "  "
                                << "INV"
                                << "none";
}

void TestScriptMaster::add_request() {
    QFETCH(QString, master);
    QFETCH(QString, typed);
    QFETCH(QString, tab);
    QFETCH(QString, request);
    const auto r = plan_add_request(master_of(master), typed, tab);
    // Flattens the optional request into one text so that a row can state it in a single column.
    // The found flag prints as 1 or 0.
    const QString got =
        r ? QStringList{r->code, r->name, r->exchange, r->list, QString::number(r->code_found)}
                .join('|')
          : QString("none");
    QCOMPARE(got, request);
}

void TestScriptMaster::download_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("stored");
    // Seven items give four records. "1|A|B|C" keeps only 1 and A, "22|" keeps an empty name, and
    // " 7 | X " keeps its blanks because trimming is left to the search key. The exchange is not
    // in the download, so each record gets NSE.
    QTest::newRow("items in order; extra parts dropped; bad items skipped")
        << R"({"type": "script_master_response", "status": "success",
              "data": ["3045|SBIN", "1|A|B|C", "NOPIPE", 5, null, "22|", " 7 | X "]})"
        << R"([{"ScripCode": "3045", "ScripName": "SBIN", "Exchange": "NSE"}, )"
           R"({"ScripCode": "1", "ScripName": "A", "Exchange": "NSE"}, )"
           R"({"ScripCode": "22", "ScripName": "", "Exchange": "NSE"}, )"
           R"({"ScripCode": " 7 ", "ScripName": " X ", "Exchange": "NSE"}])";
    QTest::newRow("no usable item") << R"({"status": "success", "data": ["x"]})"
                                    << "[]";
    QTest::newRow("no data") << R"({"status": "success"})"
                             << "[]";
}

void TestScriptMaster::download() {
    QFETCH(QString, answer);
    QFETCH(QString, stored);
    // Runs decoder, conversion and stored form in one chain, so a change in how any of them treats
    // an item shows up here.
    const auto decoded = protocol::decode_script_master_response(*parse_json(to_std(answer)));
    QVERIFY(decoded.success);
    const Json data = master_to_stored(master_from_download(decoded.items));
    QCOMPARE(QString::fromStdString(to_wire_text(data)), stored);
}

void TestScriptMaster::stored_form_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("kept");
    // Writing back completes the records: the number 3045 becomes text, a missing code becomes ""
    // and a missing exchange becomes NSE. "ACC" stays a plain text, and 5, null and [] disappear.
    QTest::newRow("records and texts kept, others dropped")
        << R"([{"ScripCode": 3045, "ScripName": "SBIN"}, "ACC", 5, null, [], {"ScripName": "X"}])"
        << R"([{"ScripCode": "3045", "ScripName": "SBIN", "Exchange": "NSE"}, "ACC", )"
           R"({"ScripCode": "", "ScripName": "X", "Exchange": "NSE"}])";
    // A single object is not taken as a list of one; it gives an empty master.
    QTest::newRow("not a list") << R"({"ScripName": "X"})"
                                << "[]";
}

void TestScriptMaster::stored_form() {
    QFETCH(QString, stored);
    QFETCH(QString, kept);
    QCOMPARE(QString::fromStdString(to_wire_text(master_to_stored(master_of(stored)))), kept);
}

void TestScriptMaster::stored_names_search_as_typed_data() {
    QTest::addColumn<QString>("name"); // as stored, JSON text
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("found");
    QTest::newRow("upper-case ascii") << R"("SBIN")"
                                      << "sb" << true;
    QTest::newRow("lower-case ascii") << R"("sbin")"
                                      << " SB " << true;
    QTest::newRow("mixed case") << R"("Tata Steel")"
                                << "tata s" << true;
    QTest::newRow("blanks around") << R"("  SBIN  ")"
                                   << "sbin" << true;
    QTest::newRow("tab and line break around") << R"("\tSBIN\n")"
                                               << "SBIN" << true;
    // Only outer blanks are removed. The stored name has two blanks inside and the typed text one,
    // so the prefix differs.
    QTest::newRow("inner blank kept") << R"("TATA  STEEL")"
                                      << "TATA S" << false;
    QTest::newRow("non-ascii upper-cased") << R"("\u00e9cole")"
                                           << "\u00c9CO" << true;
    QTest::newRow("non-ascii blank trimmed") << R"("\u00a0ACC\u00a0")"
                                             << "acc" << true;
    // U+001F is not white space to QString::trimmed, so it stays as the first character and "ACC"
    // is no longer a prefix.
    QTest::newRow("control character is no blank") << R"("\u001fACC")"
                                                   << "ACC" << false;
    QTest::newRow("digits and signs") << R"("M&M-EQ")"
                                      << "m&m-" << true;
    QTest::newRow("empty") << R"("")"
                           << "A" << false;
    // The name is inserted without quotes, so the record holds a JSON number, which must be
    // searchable by its digits.
    QTest::newRow("number as name") << "500325"
                                    << "5003" << true;
}

// A master read from the data file searches and adds exactly as the names read:
// trimmed and upper-cased, however the name is written.
void TestScriptMaster::stored_names_search_as_typed() {
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(bool, found);
    // The name column is ready JSON text, quotes included, so it goes in as it is and escapes are
    // left for the parser.
    const QString record =
        QString(R"([{"ScripCode": "7", "ScripName": %1, "Exchange": "BSE"}])").arg(name);
    const auto master = master_of(record);
    QCOMPARE(master.size(), size_t(1));
    const MasterScript& m = master.front();
    // Building the same record directly gives a yardstick: loading from storage and
    // make_master_script must derive equal search fields, or a script would be found or missed
    // depending on where it came from.
    const MasterScript reference = make_master_script("7", m.ScripName, "BSE");
    QCOMPARE(m.search_key, reference.search_key);
    QCOMPARE(m.search_first, reference.search_first);
    QCOMPARE(m.search_key, m.ScripName.trimmed().toUpper());

    const QStringList matches = search_master(master, typed);
    QCOMPARE(matches, found ? QStringList{m.ScripName} : QStringList{});
    // Asks for the record by its own stored name, untrimmed, which has to lead back to it even in
    // rows where the typed prefix finds nothing.
    const auto add = plan_add_request(master, m.ScripName, "INV");
    // Having no request is acceptable only for a blank name, as in the "empty" row.
    QVERIFY(add.has_value() || m.ScripName.trimmed().isEmpty());
    if (add) {
        // Code 7 and exchange BSE differ from the fallbacks, the name itself and NSE, so these
        // checks prove that the record was really used.
        QCOMPARE(add->code_found, true);
        QCOMPARE(add->code, QString("7"));
        QCOMPARE(add->exchange, QString("BSE"));
    }
}

// Creates a QCoreApplication but no GUI, so the tests can run without a display.
QTEST_GUILESS_MAIN(TestScriptMaster)
#include "tst_script_master.moc"
