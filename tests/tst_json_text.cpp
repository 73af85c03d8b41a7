/*
 * Checks that the JSON reader and its two writers, the indented file form and the one-line wire
 * form, give the same bytes as python, and that text outside the accepted grammar is refused. The
 * documents in k_docs go through python once, in initTestCase, and python_out_ holds the results
 * that matches_python later compares by index. The two tests that need python are skipped when no
 * interpreter is found, while the others rest on expected values written here. The last tests
 * cover split_canonical_file, which must accept a text just when the file writer would produce
 * those same bytes.
 */
#include "storage/json_text.h"
#include "storage/log.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

using kova::Json;

namespace {

// Each source is read by python's json module and by ours, and each side writes it back.
struct DocCase {
    const char* name;
    const char* source;
};

const DocCase k_docs[] = {
    {"nesting", R"({"a": {"b": [1, [2, {"c": []}], {}]}, "d": [[]], "e": {"f": {"g": {}}}})"},
    {"empty object", "{}"},
    {"empty array", "[]"},
    {"key order kept", R"({"z": 1, "a": 2, "m": {"y": 1, "x": 2, "b": 3}})"},
    {"repeated key", R"({"a": 1, "b": 2, "a": {"c": 3}})"},
    {"non-ascii raw", R"({"é": "café 中文 😀", "😀": ["𝄞", "ÿ", "\u00a0"]})"},
    {"non-ascii escaped", R"({"\u00e9": "\u4e2d\ud83d\ude00", "\u0100": "\uffff"})"},
    {"control characters", R"(["\u0000\u0001\u001f", "\b\f\n\r\t", "\u007f", "a)"
                           "\x7f"
                           R"(b"])"},
    {"quotes backslashes slashes",
     "[\"\\\"\", \"\\\\\", \"/\", \"\\/\", \"a\\\\\\\"b\", \"\\\\u0041\"]"},
    {"integers", "[0, -1, 42, -9223372036854775808, 9223372036854775807, "
                 "9223372036854775808, 18446744073709551615, -0]"},
    {"doubles", "[100.0, 0.0001, 0.001, 1e-05, 1e+16, 1e15, 1e16, 1e17, 0.30000000000000004, "
                "5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, -0.0, 0.0, 0.1, "
                "1.5, -2.5e-7, 123456789.125, 1E3, 1e22, 9007199254740993.0, 1.0e-4]"},
    {"literals", R"({"t": true, "f": false, "n": null, "s": "", "l": [], "o": {}})"},
    {"top-level string", R"("top")"},
    {"top-level number", "3.14"},
    {"top-level null", "null"},
    {"loose whitespace", " {\t\"a\" :\n[ 1 ,2 ] ,\r\n \"b\":{ } } "},
    {"non-finite", R"([NaN, Infinity, -Infinity, {"x": NaN}])"},
    {"non-finite words in strings", R"({"NaN": "Infinity", "-Infinity": [NaN]})"},
    {"exponent zeros beside non-finite", "[1e+00000000001, 2.5e+000000000000, NaN]"},
    {"record", R"({"broker_config": {"broker": "None", "login": "", "password": "p@ss\u0022w",)"
               R"( "customer_id": 0}, "auto_trade": {"123": {"INV": {"qty": 1, "on": false}}}})"},
};

bool python_available() {
    return QFileInfo(QStringLiteral(KOVA_TEST_PYTHON)).isExecutable();
}

// stdout of a python script given `input` on stdin; empty with `error` set when it failed.
QByteArray run_python(const char* script, const QByteArray& input, QString& error) {
    QProcess python;
    python.start(QStringLiteral(KOVA_TEST_PYTHON), {QStringLiteral("-c"), QString(script)});
    if (!python.waitForStarted(30000)) {
        error = QStringLiteral("python did not start");
        return {};
    }
    python.write(input);
    // Both scripts read stdin to its end, so without this close they would wait for more input
    // until the timeout below.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return python.readAllStandardOutput();
}

// Appends two texts for each source, the indented one and then the one-line one, so n documents
// give 2*n pieces. NUL can separate the pieces because the json module escapes control characters
// inside strings and never writes the raw byte.
const char* const k_dump_script = R"(
import io, json, sys
out = []
for source in sys.stdin.buffer.read().decode('utf-8').split('\0'):
    obj = json.loads(source)
    f = io.StringIO()
    json.dump(obj, f, indent=4, ensure_ascii=True)
    out.append(f.getvalue())
    out.append(json.dumps(obj))
sys.stdout.write('\0'.join(out))
)";

// Takes one double per line as 16 hex digits, most significant byte first, so 3ff8000000000000
// comes back as 1.5. Passing bits instead of decimals keeps our own number formatting out of the
// input.
const char* const k_repr_script = R"(
import struct, sys
for line in sys.stdin.read().split():
    print(repr(struct.unpack('>d', bytes.fromhex(line))[0]))
)";

} // namespace

class TstJsonText : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void matches_python_data();
    void matches_python();
    void format_double_matches_python_repr();
    void parse_keeps_kinds_and_order_data();
    void parse_keeps_kinds_and_order();
    void parse_rejects_non_json_data();
    void parse_rejects_non_json();
    void parse_refuses_nesting_past_the_limit_data();
    void parse_refuses_nesting_past_the_limit();
    void writer_replaces_broken_utf8();
    void canonical_file_splits_into_members_data();
    void canonical_file_splits_into_members();
    void split_accepts_only_the_writers_own_text_data();
    void split_accepts_only_the_writers_own_text();

private:
    // A python failure is stored here and not checked in initTestCase, because a failure there
    // would keep Qt Test from running the tests that need no python.
    QString python_error_;
    QList<QByteArray> python_out_; // file form, wire form for each document
};

void TstJsonText::initTestCase() {
    if (!python_available())
        return;
    QByteArray input;
    for (const auto& doc : k_docs) {
        // The separator goes between documents only. A leading NUL would hand python an extra
        // empty document, on which json.loads fails.
        if (!input.isEmpty())
            input.append('\0');
        input.append(doc.source);
    }
    const QByteArray out = run_python(k_dump_script, input, python_error_);
    if (python_error_.isEmpty())
        python_out_ = out.split('\0');
}

void TstJsonText::matches_python_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(k_docs)); ++i)
        QTest::newRow(k_docs[i].name) << i;
}

void TstJsonText::matches_python() {
    QFETCH(int, index);
    if (!python_available())
        QSKIP(KOVA_TEST_PYTHON " is missing: the text forms cannot be compared with python");
    QVERIFY2(python_error_.isEmpty(), qPrintable(python_error_));
    QCOMPARE(python_out_.size(), static_cast<int>(2 * std::size(k_docs)));

    const auto parsed = kova::parse_json(k_docs[index].source);
    QVERIFY(parsed.has_value());
    QCOMPARE(QByteArray::fromStdString(kova::to_file_text(*parsed)), python_out_[2 * index]);
    QCOMPARE(QByteArray::fromStdString(kova::to_wire_text(*parsed)), python_out_[2 * index + 1]);
}

void TstJsonText::format_double_matches_python_repr() {
    if (!python_available())
        QSKIP(KOVA_TEST_PYTHON " is missing: doubles cannot be compared with python's repr");

    // A fixed seed lets a failing bit pattern turn up again on the next run. The engine's output
    // is set by the C++ standard, but the distributions further down may draw other numbers under
    // another standard library.
    std::mt19937_64 rng(20240611);
    std::vector<double> values;
    while (values.size() < 2500) { // random bit patterns cover every exponent
        // Sign, exponent and fraction are all random. About one pattern in 2048 has the all-ones
        // exponent of NaN and infinity; it is drawn again, because repr spells those nan and inf,
        // unlike the JSON literals.
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v))
            values.push_back(v);
    }
    // A draw of 12345 and -2 becomes the text 12345e-2 and so the double nearest to 123.45. Going
    // through text rounds once, where multiplying by a power of ten could round again and miss the
    // short decimal.
    std::uniform_int_distribution<std::int64_t> mantissa(-99999999, 99999999);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (int i = 0; i < 2500; ++i) // decimals like prices, where short forms matter
        values.push_back(
            std::stod(std::to_string(mantissa(rng)) + "e" + std::to_string(exponent(rng))));

    QByteArray input;
    for (const double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Padding matters for small patterns: 5e-324 has the bits 1 and must be sent as
        // 0000000000000001, or struct.unpack would not get its 8 bytes.
        input += QByteArray::number(static_cast<qulonglong>(bits), 16).rightJustified(16, '0');
        input += '\n';
    }
    QString error;
    const QList<QByteArray> expected = run_python(k_repr_script, input, error).split('\n');
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The newline at the end of the output leaves an empty last piece, so 5000 values give 5001
    // pieces. Fewer than 5000 would make the loop below index past the end.
    QVERIFY(expected.size() >= static_cast<int>(values.size()));

    int mismatches = 0;
    QString first;
    for (size_t i = 0; i < values.size(); ++i) {
        const QByteArray ours = QByteArray::fromStdString(kova::format_double(values[i]));
        if (ours != expected[static_cast<int>(i)] && mismatches++ == 0)
            first = QStringLiteral("ours %1, python %2")
                        .arg(QString(ours), QString(expected[static_cast<int>(i)]));
    }
    QVERIFY2(mismatches == 0, qPrintable(QString::number(mismatches) + " differ; " + first));
}

void TstJsonText::parse_keeps_kinds_and_order_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("wire");
    const int integer = static_cast<int>(Json::value_t::number_integer);
    const int unsigned_int = static_cast<int>(Json::value_t::number_unsigned);
    const int floating = static_cast<int>(Json::value_t::number_float);
    const int object = static_cast<int>(Json::value_t::object);
    QTest::newRow("integer") << QByteArray("5") << unsigned_int << QByteArray("5");
    QTest::newRow("negative integer") << QByteArray("-5") << integer << QByteArray("-5");
    QTest::newRow("integral double") << QByteArray("5.0") << floating << QByteArray("5.0");
    QTest::newRow("exponent is a double") << QByteArray("1e2") << floating << QByteArray("100.0");
    QTest::newRow("minus zero double") << QByteArray("-0.0") << floating << QByteArray("-0.0");
    QTest::newRow("largest unsigned")
        << QByteArray("18446744073709551615") << unsigned_int << QByteArray("18446744073709551615");
    QTest::newRow("member order") << QByteArray(R"({"b":1,"a":2.0,"c":{"z":0,"y":1}})") << object
                                  << QByteArray(R"({"b": 1, "a": 2.0, "c": {"z": 0, "y": 1}})");
    // The second a replaces the value 1 where it stands, so the result is a then b, as in a python
    // dict.
    QTest::newRow("repeated key keeps first place, last value")
        << QByteArray(R"({"a":1,"b":2,"a":3})") << object << QByteArray(R"({"a": 3, "b": 2})");
    QTest::newRow("non-finite read back") << QByteArray(R"({"v":NaN,"w":-Infinity})") << object
                                          << QByteArray(R"({"v": NaN, "w": -Infinity})");
    const int array = static_cast<int>(Json::value_t::array);
    QTest::newRow("non-finite alone") << QByteArray("NaN") << floating << QByteArray("NaN");
    QTest::newRow("minus infinity alone")
        << QByteArray(" -Infinity ") << floating << QByteArray("-Infinity");
    QTest::newRow("non-finite at the end")
        << QByteArray("[1,Infinity]") << array << QByteArray("[1, Infinity]");
    // Only the third element is a number. The escaped quote in the second does not end its string,
    // so the Infinity after it is still text.
    QTest::newRow("literals in strings stay text beside a real one")
        << QByteArray(R"(["NaN","a\"Infinity",NaN])") << array
        << QByteArray(R"(["NaN", "a\"Infinity", NaN])");
    // The markers that stand for the literals must not match a number written in the text.
    QTest::newRow("numbers with long zero runs beside a literal")
        << QByteArray("[0.0e+000000001,0.0e+0000000002,1e+00000000000000000001,NaN]") << array
        << QByteArray("[0.0, 0.0, 10.0, NaN]");
    QTest::newRow("1 MB number beside a literal")
        << (QByteArray("[NaN,1e+") + QByteArray(1 << 20, '0') + "]") << array
        << QByteArray("[NaN, 1.0]");
}

void TstJsonText::parse_keeps_kinds_and_order() {
    QFETCH(QByteArray, source);
    QFETCH(int, kind);
    QFETCH(QByteArray, wire);
    const auto parsed = kova::parse_json(source.toStdString());
    QVERIFY(parsed.has_value());
    // The kind needs its own check because signed and unsigned 5 have the same text.
    QCOMPARE(static_cast<int>(parsed->type()), kind);
    QCOMPARE(QByteArray::fromStdString(kova::to_wire_text(*parsed)), wire);
}

void TstJsonText::parse_rejects_non_json_data() {
    QTest::addColumn<QByteArray>("source");
    // Beside the usual syntax errors stand near misses of the three extra literals. Those count
    // only as NaN, Infinity and -Infinity and only as a whole value: nan, -NaN and NaN1 fail, and
    // so does NaN as a member name.
    const char* const rows[] = {
        "",
        " ",
        "{",
        "[1,]",
        "{'a': 1}",
        "nul",
        "1 2",
        "{\"a\":1}x",
        "{\"a\" 1}",
        "\"open",
        "[1]]",
        "nan",
        "infinity",
        "NaN1",
        "1NaN",
        "-NaN",
        "[Infinity2]",
        "[NaN,]",
        "--Infinity",
        "{NaN: 1}",
        "\"\\x41\"",
        "[0x10]",
        "[01]",
        "[.5]",
        "[\"NaN\"",
        "{\"a\": \"Infinity\"",
        "[\"NaN\" NaN]",
        "[NaN NaN]",
    };
    for (const char* row : rows)
        QTest::newRow(row[0] ? row : "(empty)") << QByteArray(row);
    // Broken input of 1 MB with no literal outside its strings, and with one.
    QTest::newRow("1 MB, literal only in a string")
        << (QByteArray(R"({"a": "NaN", "b": 1e+)") + QByteArray(1 << 20, '0'));
    QTest::newRow("1 MB, literal outside strings")
        << (QByteArray("[NaN, 1e+") + QByteArray(1 << 20, '0'));
}

void TstJsonText::parse_rejects_non_json() {
    QFETCH(QByteArray, source);
    QVERIFY(!kova::parse_json(source.toStdString()).has_value());
}

void TstJsonText::parse_refuses_nesting_past_the_limit_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("accepted");
    const int limit = kova::max_json_depth;
    const auto arrays = [](int depth, const QByteArray& inside = QByteArray()) {
        return QByteArray(depth, '[') + inside + QByteArray(depth, ']');
    };
    const auto objects = [](int depth) {
        QByteArray text;
        for (int i = 0; i < depth; ++i)
            text += "{\"k\":";
        return text + "1" + QByteArray(depth, '}');
    };
    QTest::newRow("arrays at the limit") << arrays(limit) << true;
    QTest::newRow("objects at the limit") << objects(limit) << true;
    QTest::newRow("arrays one past") << arrays(limit + 1) << false;
    QTest::newRow("objects one past") << objects(limit + 1) << false;
    // The object is one level on top of limit arrays, so both container kinds share one count,
    // which reaches limit + 1 here.
    QTest::newRow("mixed one past") << ("{\"a\":" + arrays(limit) + "}") << false;
    QTest::newRow("with a literal, at the limit") << arrays(limit, "NaN") << true;
    QTest::newRow("with a literal, one past") << arrays(limit + 1, "NaN") << false;
    // This text is also broken, yet the test expects the refusal line, so the depth has to be
    // noticed before the missing brackets.
    QTest::newRow("unclosed, past the limit") << QByteArray(limit + 1, '[') << false;
    QTest::newRow("300,000 deep, 600 KB") << arrays(300000) << false;
    QTest::newRow("300,000 deep with a literal") << arrays(300000, "Infinity") << false;
}

void TstJsonText::parse_refuses_nesting_past_the_limit() {
    QFETCH(QByteArray, source);
    QFETCH(bool, accepted);
    kova::LogCapture log;
    const std::optional<Json> parsed = kova::parse_json(source.toStdString());
    QCOMPARE(parsed.has_value(), accepted);
    const auto refusals = log.starting_with("JSON: refused");
    // One line per refusal and none for an accepted text. The check also makes front() valid
    // below, since a failed QCOMPARE leaves the function.
    QCOMPARE(refusals.size(), size_t(accepted ? 0 : 1));
    if (!accepted)
        QVERIFY2(refusals.front().find(std::to_string(source.size()) + " bytes") !=
                     std::string::npos,
                 refusals.front().c_str());
    if (parsed) { // the writers walk the whole depth and read back
        const auto again = kova::parse_json(kova::to_file_text(*parsed));
        QVERIFY(again.has_value());
        QCOMPARE(kova::to_wire_text(*again), kova::to_wire_text(*parsed));
    }
}

void TstJsonText::writer_replaces_broken_utf8() {
    // Not valid UTF-8, so no python text exists for it; the writer must still give ASCII.
    QCOMPARE(QByteArray::fromStdString(kova::to_wire_text(Json("a\xff"
                                                               "b\xe4\xb8"))),
             QByteArray(R"("a\ufffdb\ufffd\ufffd")"));
}

// A top-level object for any document: objects as they are, anything else as one member.
Json as_document(const Json& value) {
    // split_canonical_file takes only an object at the top, so the document [] is turned into
    // {"value": []}. The braces make an object because the inner list is a pair that starts with a
    // string.
    return value.is_object() ? value : Json{{"value", value}};
}

void TstJsonText::canonical_file_splits_into_members_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(std::size(k_docs)); ++i)
        QTest::newRow(k_docs[i].name) << i;
}

// The writer's own text of every document splits into members that put the file back
// together byte for byte, each one what the store would encode for that member alone.
void TstJsonText::canonical_file_splits_into_members() {
    QFETCH(int, index);
    const auto parsed = kova::parse_json(k_docs[index].source);
    QVERIFY(parsed.has_value());
    const Json doc = as_document(*parsed);
    const std::string text = kova::to_file_text(doc);

    const auto members = kova::split_canonical_file(text);
    QVERIFY(members.has_value());
    QCOMPARE(members->size(), doc.size());
    std::string rebuilt = "{";
    size_t i = 0;
    for (auto it = doc.begin(); it != doc.end(); ++it, ++i) {
        // A lone member is written as an opening brace, a line break, the indented member, a line
        // break and a closing brace. Taking size - 3 characters from position 1 drops the first
        // character and the last two, which leaves the member with its leading line break and
        // indent.
        const std::string alone = kova::to_file_text(Json{{it.key(), it.value()}});
        QCOMPARE(std::string((*members)[i].key), kova::to_file_text(Json(it.key())));
        QCOMPARE(std::string((*members)[i].text), alone.substr(1, alone.size() - 3));
        rebuilt += (i ? "," : "") + std::string((*members)[i].text);
    }
    // An empty object is written as {} with no line break inside, so its end differs.
    rebuilt += doc.empty() ? "}" : "\n}";
    QCOMPARE(rebuilt, text);
}

void TstJsonText::split_accepts_only_the_writers_own_text_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // Puts the text as the value of a into an otherwise canonical file, so a row can fail only
    // because of that value. Lines inside a nested value need eight spaces, one level more than
    // the member.
    const auto doc = [](const char* member) {
        return QByteArray("{\n    \"a\": ") + member + "\n}";
    };
    // Accepted: forms the writer produces.
    QTest::newRow("empty file") << QByteArray("{}") << true;
    QTest::newRow("escaped non-ascii") << doc(R"("\u00e9\ud83d\ude00")") << true;
    QTest::newRow("escaped controls") << doc(R"("\u0000\u001f\u007f\b\f\n\r\t\"\\")") << true;
    QTest::newRow("doubles") << doc("[\n        1e-05,\n        100.0,\n        -2.5e-07\n    ]")
                             << true;
    QTest::newRow("non-finite") << doc("[\n        NaN,\n        -Infinity\n    ]") << true;
    QTest::newRow("64-bit integer limits")
        << doc("[\n        -9223372036854775808,\n        18446744073709551615\n    ]") << true;
    QTest::newRow("empty containers")
        << doc("{\n        \"x\": [],\n        \"y\": {}\n    }") << true;
    // Rejected: parses to the same values, but the writer would write other bytes.
    QTest::newRow("exponent form") << doc("1e5") << false;
    QTest::newRow("upper-case exponent") << doc("1E+16") << false;
    QTest::newRow("trailing zero") << doc("1.50") << false;
    QTest::newRow("long exponent form") << doc("1.0e-4") << false;
    // Read as the integer 0, which is written without a sign.
    QTest::newRow("negative zero integer") << doc("-0") << false;
    // One below -2^63, so no 64-bit integer can hold it and give the digits back.
    QTest::newRow("integer beyond 64 bits, negative") << doc("-9223372036854775809") << false;
    QTest::newRow("integer beyond 64 bits") << doc("184467440737095516150") << false;
    QTest::newRow("upper-case hex") << doc(R"("\u00E9")") << false;
    QTest::newRow("escaped plain letter") << doc(R"("\u0041")") << false;
    QTest::newRow("escaped slash") << doc(R"("\/")") << false;
    QTest::newRow("newline as \\u") << doc(R"("\u000a")") << false;
    QTest::newRow("raw non-ascii") << doc("\"caf\xc3\xa9\"") << false;
    QTest::newRow("raw DEL") << doc("\"a\x7f\"") << false;
    QTest::newRow("two-space indent") << QByteArray("{\n  \"a\": 1\n}") << false;
    QTest::newRow("tab indent") << QByteArray("{\n\t\"a\": 1\n}") << false;
    QTest::newRow("windows line breaks") << QByteArray("{\r\n    \"a\": 1\r\n}") << false;
    QTest::newRow("line break at the end") << QByteArray("{\n    \"a\": 1\n}\n") << false;
    QTest::newRow("one line") << QByteArray(R"({"a": 1})") << false;
    QTest::newRow("space before colon") << QByteArray("{\n    \"a\" : 1\n}") << false;
    QTest::newRow("empty object spread") << doc("{\n    }") << false;
    // Parsing keeps a single a with the value 2, so the text written back would have one member
    // and not two.
    QTest::newRow("repeated top-level key")
        << QByteArray("{\n    \"a\": 1,\n    \"a\": 2\n}") << false;
    QTest::newRow("repeated nested key")
        << doc("{\n        \"k\": 1,\n        \"k\": 2\n    }") << false;
    // The names use i % 39, so the forty members run from k0 to k38 and then repeat k0 at i = 39.
    // The repeat is as far from the first one as it can be, and comparing neighbours alone would
    // miss it.
    QString many = "{";
    for (int i = 0; i < 40; ++i)
        many += QString("%1\n        \"k%2\": %2").arg(i ? "," : "").arg(i % 39);
    many += "\n    }";
    QTest::newRow("repeated key among many") << doc(many.toLatin1().constData()) << false;
    QTest::newRow("unpaired surrogate") << doc(R"("\udc00")") << false;
    QTest::newRow("top level not an object") << QByteArray("[]") << false;
}

// Whatever is accepted is exactly the writer's text for what it parses to: a member taken
// from such a file is written back unchanged, anything else gets re-encoded.
void TstJsonText::split_accepts_only_the_writers_own_text() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    const auto members = kova::split_canonical_file(text.toStdString());
    QCOMPARE(members.has_value(), accepted);
    // The reverse is not checked for rejected rows, since some of them do not parse at all.
    if (accepted) {
        const auto parsed = kova::parse_json(text.toStdString());
        QVERIFY(parsed.has_value());
        QCOMPARE(QByteArray::fromStdString(kova::to_file_text(*parsed)), text);
    }
}

QTEST_GUILESS_MAIN(TstJsonText)
#include "tst_json_text.moc"
