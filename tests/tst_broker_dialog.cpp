/*
 * Drives the broker login dialog from the dashboard as a user would, against a fake broker over
 * HTTP and a loopback WebSocket server, and checks what is shown, saved, sent and logged. For each
 * test, init builds a fresh window fixture and server and points both broker roots at the fake
 * broker; open_dashboard then makes and links the window, open_dialog clicks the login button, and
 * fill types the values. The click on the connect button returns after the broker's answer has
 * been handled, so results shown in the window are checked right after it, while socket traffic
 * and the closing of the dialog are waited for. Two longer tests carry on into automatic orders,
 * moving the fake clock and feeding signal snapshots by hand.
 */
#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/secret_vault.h"
#include "tests/sharekhan_vectors.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/signal_lists.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/broker_dialog.h"
#include "ui/status_light.h"
#include "ui/trading_bar.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;
using Kind = MessagePresenter::Kind;

// Both types are columns of connect_data, and QFETCH reads them back through QVariant, which needs
// this declaration. It must stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Kind)

namespace {

const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");
const QString mobile = QStringLiteral("9876500001");
const auto& sk_vector = kova::test::sharekhan_vectors[0]; // "standard"
// The same value is typed into the dialog and given to oathtool, so both sides compute their code
// from one secret.
const QString totp_secret = QStringLiteral("JBWZP3HVSZXW2NTHQYGH3674");

// The fields a user types, by row label.
struct Typed {
    // An empty member leaves its field blank, because fill clears the field and then types
    // nothing.
    QString login, password, api_key, secret, token, totp;
};

// Any id other than Angel One's gets the Sharekhan values. The Angel One login has lower case and
// outer spaces on purpose: " a777b " must come back as "A777B".
Typed typed_for(const QString& broker_id) {
    if (broker_id == angel)
        return {" a777b ", "pw-angel-9", "angel-api-key-55", {}, {}, totp_secret};
    // The token is percent-encoded as in a real redirect address, so characters such as + or =
    // survive the query string. The program must cut it out of the address and decode it before
    // use.
    const QString address = "https://example.in/callback?request_token=" +
                            QString::fromLatin1(QUrl::toPercentEncoding(sk_vector.token)) +
                            "&state=12345";
    return {"sk-user", "pw-sk-1234", "sk-api-key-55", sk_vector.key, address, {}};
}

// Asks the oathtool program for the code at a given Unix time, as an independent check of the
// program's own TOTP. An empty result means that no code could be had, and the caller must allow
// for that.
QString oathtool_code(const QString& secret, qint64 at) {
    QProcess p;
    p.start(QStringLiteral("oathtool"),
            {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("-N"),
             QStringLiteral("@%1").arg(at), secret});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without oathtool ends here too.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// Pictures for a person to look at, only when KOVA_GRAB_DIR names a folder.
void grab(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("KOVA_GRAB_DIR");
    if (!dir.isEmpty())
        w->grab().save(QDir(dir).filePath("kova_broker_" + name + ".png"));
}

// Sends real key events, so the edit reacts as it would to a user. A failed QVERIFY marks the test
// as failed but leaves only this helper; the caller runs on.
void type_into(QLineEdit* edit, const QString& text) {
    QVERIFY(edit);
    // The dialog may have filled the field from a saved record, and typing would add to that text.
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Lists the form from top to bottom, so a comparison checks the order of the rows as well as their
// presence. A button that spans a row is put in brackets, as in "[Get Request Token (Open
// Browser)]", to tell it from a label.
QStringList row_labels(const QFormLayout* form) {
    QStringList labels;
    for (int row = 0; row < form->rowCount(); ++row) {
        // itemAt gives null for a role the row does not use, which is how labelled and spanning
        // rows are told apart. The casts are unchecked: a label item must hold a QLabel and a
        // spanning item a QPushButton.
        if (auto* item = form->itemAt(row, QFormLayout::LabelRole))
            labels << qobject_cast<QLabel*>(item->widget())->text();
        else if (auto* span = form->itemAt(row, QFormLayout::SpanningRole))
            labels << "[" + qobject_cast<QPushButton*>(span->widget())->text() + "]";
    }
    return labels;
}

} // namespace

// The fake broker serves the whole run, while the fixture, server and window are made anew for
// each test. The window is declared after the things it works with, so it is also destroyed before
// them.
class TstBrokerDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker_;
    std::unique_ptr<test::WindowFixture> fx_;
    std::unique_ptr<test::LoopbackWsServer> server_;
    std::unique_ptr<MainWindow> w_;
    // The window reads this through its wall_clock option, so a test moves time by changing the
    // number. A fixed start also lets oathtool compute the code for the very same second.
    double now_ = 1'717'000'123.0;

    // Replaces the current settings as a whole, starting from the defaults. Both brokers can share
    // one root because the fake tells their requests apart by path. As init calls this before each
    // test, a root changed by one test does not reach the next.
    void point_roots_at(const QString& root) {
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = root;
        s.sharekhan_api_root = root;
        // A fixed nonce makes the encrypted request token predictable, so it can be compared with
        // sk_vector.expected.
        s.sharekhan_nonce = QByteArray::fromHex(sk_vector.nonce_hex);
        AppSettings::replace_current(s);
    }

    // Dashboard of `broker_id`'s user, linked to the loopback server; `record` is stored first.
    void open_dashboard(const QString& broker_id, const Json& record = Json()) {
        // The lambda captures this and not the value of now_, so later changes of the clock reach
        // a window that is already open.
        w_ = fx_->make_window(
            [this](MainWindow::Options& o) { o.wall_clock = [this] { return now_; }; });
        test::DashboardDriver drive(*w_);
        // A null record means a user with nothing saved. Storing comes before the dashboard opens,
        // so that the record is there to be found.
        if (!record.is_null())
            QVERIFY2(drive.store_broker_record(mobile, record), qPrintable(drive.error()));
        QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server_->port())),
                 qPrintable(drive.error()));
        // The link is made asynchronously; the server must have seen the client before the
        // dashboard is opened.
        QTRY_COMPARE_WITH_TIMEOUT(server_->client_count(), 1, 5000);
        QVERIFY2(drive.open_dashboard_with_answer(
                     mobile, test::DashboardDriver::accepted(mobile, "Asha", broker_id)),
                 qPrintable(drive.error()));
        // Drops the traffic of connecting and logging in, so what is received later was caused by
        // the test itself.
        server_->clear_received();
    }

    // Returns null when the click opened no dialog. The click comes back while the dialog is still
    // showing, so tests can type into it although it is modal.
    BrokerDialog* open_dialog() {
        QTest::mouseClick(w_->page_dash->btn_broker_login, Qt::LeftButton);
        BrokerDialog* d = w_->broker_access().dialog;
        if (d)
            d->set_url_opener([](const QUrl&) { return true; }); // never a real browser
        return d;
    }

    // The last three fields depend on the broker, and their pointers are null when the dialog has
    // no such row.
    void fill(BrokerDialog* d, const Typed& t) {
        type_into(d->txt_login, t.login);
        type_into(d->txt_password, t.password);
        type_into(d->txt_api_key, t.api_key);
        if (d->txt_secret)
            type_into(d->txt_secret, t.secret);
        if (d->txt_request_token)
            type_into(d->txt_request_token, t.token);
        if (d->txt_totp)
            type_into(d->txt_totp, t.totp);
    }

    // Gives the whole messages in order of arrival, so a comparison also catches a second or
    // altered one. The match depends on the space after the colon, as to_wire_text writes it;
    // another JSON layout would find nothing.
    QStringList broker_logins() const {
        QStringList found;
        for (const QString& text : server_->received_texts())
            if (text.contains(QLatin1String("\"type\": \"broker_login\"")))
                found << text;
        return found;
    }

    // The raw file, without unsealing, so that a secret written in plain text would show up in a
    // search.
    QString data_file_text() const {
        return test::WindowFixture::read_file(fx_->work_path("kova_data_" + mobile + ".json"));
    }

private slots:
    void initTestCase() {
        broker_ = std::make_unique<FakeBroker>();
        QVERIFY(broker_->start());
    }
    // The fake broker outlives the tests, so its scripted replies and recorded requests are wiped
    // here; otherwise request counts would include those of earlier tests.
    void init() {
        fx_ = std::make_unique<test::WindowFixture>();
        server_ = std::make_unique<test::LoopbackWsServer>();
        QVERIFY(server_->listen());
        broker_->reset_script();
        broker_->clear_requests();
        point_roots_at(broker_->root());
        // Keeps a broker that does not answer from holding up the run. A delay scripted in a
        // reply, such as the 400 ms below, must stay under this limit.
        HttpTransport::set_default_timeout(3s);
    }
    // The window goes first, while the server it is linked to and the fixture that made it still
    // exist.
    void cleanup() {
        w_.reset();
        server_.reset();
        fx_.reset();
    }

    void rows_follow_the_broker_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<QStringList>("labels");
        const QStringList common{"Login ID:", "Password:", "API Key:"};
        QTest::newRow("Angel One") << angel << common + QStringList{"TOTP Secret (Base32):"};
        QTest::newRow("Sharekhan")
            << sharekhan
            << common + QStringList{"Secret Key:", "[Get Request Token (Open Browser)]",
                                    "Paste Request Token:"};
        // An unknown broker still gets a dialog, with the common rows alone.
        QTest::newRow("no broker") << "None" << common;
    }
    void rows_follow_the_broker() {
        QFETCH(QString, broker_id);
        QFETCH(QStringList, labels);
        // Only the older key names of the API key and secret.
        open_dashboard(broker_id, Json{{"broker", to_std(broker_id)},
                                       {"login", "L9"},
                                       {"password", "pw-123456"},
                                       {"api_key", "old-api"},
                                       {"secret_key", "old-secret"},
                                       {"totp_secret", "TOTPSECRET"}});
        BrokerDialog* d = open_dialog();
        QVERIFY(d && d->isVisible() && d->isModal());
        QCOMPARE(d->parentWidget(), w_.get());
        QCOMPARE(d->windowTitle(), broker_id + " Login Setup");
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        QCOMPARE(d->minimumSize(), QSize(400, 500));
        QCOMPARE(d->maximumSize(), QSize(400, 500));
        QCOMPARE(row_labels(d->form_layout), labels);
        QCOMPARE(d->txt_login->placeholderText(), QString("Login ID / Client Code"));
        QCOMPARE(d->txt_password->placeholderText(), QString("Password"));
        QCOMPARE(d->txt_api_key->placeholderText(), QString("API Key"));
        QCOMPARE(d->txt_login->text(), QString("L9"));
        QCOMPARE(d->txt_password->text(), QString("pw-123456"));
        QCOMPARE(d->txt_password->echoMode(), QLineEdit::Password);
        QCOMPARE(d->txt_login->echoMode(), QLineEdit::Normal);
        QCOMPARE(d->txt_api_key->text(), QString("old-api"));
        // In a Qt button text "&&" shows one ampersand, while a single one would mark a shortcut
        // key.
        QCOMPARE(d->btn_connect->text().replace("&&", "&"), QString("Save & Connect"));
        if (broker_id == sharekhan) {
            QCOMPARE(d->txt_secret->text(), QString("old-secret"));
            QCOMPARE(d->txt_secret->echoMode(), QLineEdit::Password);
            // The request token starts out empty even when the other values come from a saved
            // record; the user pastes a new one.
            QCOMPARE(d->txt_request_token->text(), QString());
            QCOMPARE(d->txt_request_token->echoMode(), QLineEdit::Normal);
        }
        if (broker_id == angel) {
            QCOMPARE(d->txt_totp->text(), QString("TOTPSECRET"));
            QCOMPARE(d->txt_totp->echoMode(), QLineEdit::Password);
        }
        grab(d, "dialog_" + broker_id);
    }

    void browser_opens_the_login_page() {
        open_dashboard(sharekhan);
        BrokerDialog* d = open_dialog();
        QList<QUrl> opened;
        // Takes the place of the opener set by open_dialog and keeps the address for checking.
        d->set_url_opener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        // Nothing was saved for this user, so the key in the address can come only from the field
        // as typed.
        type_into(d->txt_api_key, "typed-key-1");
        QTest::mouseClick(d->btn_get_token, Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].toString(),
                 broker_->root() + "/skapi/auth/login.html?api_key=typed-key-1&state=12345");
        QVERIFY(fx_->presenter->boxes.isEmpty());

        // An opener that returns false stands for a system that could not open a browser. The user
        // must be told, but without the API key that is part of the address.
        d->set_url_opener([](const QUrl&) { return false; });
        QTest::mouseClick(d->btn_get_token, Qt::LeftButton);
        QCOMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].kind, Kind::Warning);
        QVERIFY(!fx_->presenter->boxes[0].text.contains("typed-key-1"));
    }

    void connect_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Reply>("reply");   // status 0: the broker cannot be reached
        QTest::addColumn<QString>("blank"); // a field left empty: "api", "secret", "token"
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");         // the box text starts with it
        QTest::addColumn<QString>("access_token"); // empty: nothing stored or sent
        QTest::addColumn<Json>("customer_id");

        Reply unreachable;
        // Marks the row for connect, which sees the 0 and points the roots at a closed port
        // instead of scripting a reply.
        unreachable.status = 0;
        const Reply angel_ok = Reply::json(
            Json{{"status", true}, {"message", "SUCCESS"}, {"data", {{"jwtToken", "jwt-55"}}}});
        QTest::newRow("Angel One success")
            << angel << angel_ok << "" << Kind::Information << "Success"
            << "Broker Connected & Saved!"
            << "jwt-55" << Json("A777B");
        QTest::newRow("Angel One refusal")
            << angel << Reply::json(Json{{"status", false}, {"message", "Invalid totp"}}) << ""
            << Kind::Warning << "Login Failed"
            << "Invalid totp"
            << "" << Json();
        QTest::newRow("Angel One without a session token")
            << angel << Reply::json(Json{{"status", true}, {"data", Json::object()}}) << ""
            << Kind::Warning << "Login Failed"
            << "Angel One accepted the login but sent no"
            << "" << Json();
        QTest::newRow("Angel One network failure")
            << angel << unreachable << "" << Kind::Critical << "Angel Error"
            << "Broker request POST"
            << "" << Json();
        // The token is accepted at the top of the reply or inside "data". The customer id keeps
        // its JSON type: the number 998877 here stays a number, and the string "998877" in the
        // next row stays a string, both in the record and in the message.
        QTest::newRow("Sharekhan token at the top")
            << sharekhan << Reply::json(Json{{"token", "sk-tok-55"}, {"customerId", 998877}}) << ""
            << Kind::Information << "Success"
            << "Broker Connected & Saved!"
            << "sk-tok-55" << Json(998877);
        QTest::newRow("Sharekhan token inside data")
            << sharekhan
            << Reply::json(Json{{"status", 200},
                                {"data", {{"token", "sk-tok-56"}, {"customerId", "998877"}}}})
            << "" << Kind::Information << "Success"
            << "Broker Connected & Saved!"
            << "sk-tok-56" << Json("998877");
        QTest::newRow("Sharekhan refusal")
            << sharekhan
            << Reply::json(Json{{"status", 400}, {"message", "Request token is invalid"}}, 400)
            << "" << Kind::Warning << "Failed"
            << "API Error: Request token is invalid"
            << "" << Json();
        QTest::newRow("Sharekhan network failure")
            << sharekhan << unreachable << "" << Kind::Warning << "Failed"
            << "API Error: Broker request POST"
            << "" << Json();
        // With any one of these three fields empty, the expected box is about missing credentials,
        // not about an answer from the broker.
        for (const char* blank : {"api", "secret", "token"})
            QTest::addRow("Sharekhan without %s", blank)
                << sharekhan << Reply() << blank << Kind::Warning << "Error"
                << "Missing Credentials"
                << "" << Json();
    }
    void connect() {
        QFETCH(QString, broker_id);
        QFETCH(Reply, reply);
        QFETCH(QString, blank);
        QFETCH(Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, access_token);
        QFETCH(Json, customer_id);
        // The access token column decides which half of the checks runs: an empty one means that
        // the login must fail and leave no trace.
        const bool connects = !access_token.isEmpty();

        // Listening for a moment gets a free port from the system; once closed, it refuses
        // connections, which gives a quick and certain network failure.
        QTcpServer closed;
        if (reply.status == 0) {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            point_roots_at(QStringLiteral("http://127.0.0.1:%1").arg(port));
        } else {
            broker_->set_reply("POST",
                               broker_id == angel ? FakeBroker::angel_login
                                                  : FakeBroker::sharekhan_access_token,
                               reply);
        }
        open_dashboard(broker_id);
        // Set beforehand so that both outcomes can be seen: a successful login must clear the flag
        // and a failed one must leave it.
        w_->portfolio().expiry_alert_shown = true;
        // A successful login may delete the dialog, and QPointer then turns null instead of
        // dangling.
        QPointer<BrokerDialog> d = open_dialog();
        QVERIFY(d);
        // Kept for comparing with the box's parent, and never dereferenced.
        QWidget* const dialog_address = d;
        // The chain below picks the member named by blank and empties it: "api" clears api_key,
        // for instance. With an empty blank it assigns totp to itself, so nothing changes.
        Typed typed = typed_for(broker_id);
        (blank == "api"      ? typed.api_key
         : blank == "secret" ? typed.secret
         : blank == "token"  ? typed.token
                             : typed.totp) = blank.isEmpty() ? typed.totp : QString();
        fill(d, typed);
        // Capturing starts before the click, so the lines logged during the login are searched for
        // secrets below.
        LogCapture log;

        QTest::mouseClick(d->btn_connect, Qt::LeftButton);

        QCOMPARE(fx_->presenter->boxes.size(), 1);
        const auto box = fx_->presenter->boxes[0];
        QCOMPARE(box.kind, kind);
        QCOMPARE(box.title, title);
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        QCOMPARE(box.parent.data(), dialog_address);

        const QStringList secrets{typed.password,
                                  typed.api_key,
                                  typed.secret,
                                  typed.totp,
                                  QString::fromLatin1(sk_vector.token),
                                  access_token};
        const QString file = data_file_text();
        for (const QString& s : secrets) {
            // Fields left blank and the missing access token of a failed login are empty strings,
            // and contains("") is true for any text, so they would fail the checks below.
            if (s.size() < 6)
                continue;
            QVERIFY2(!file.contains(s), qPrintable("in the data file: " + s));
            QVERIFY2(!box.text.contains(s), qPrintable("in the box: " + s));
            for (const std::string& line : log.lines())
                QVERIFY2(!to_qstring(line).contains(s), line.c_str());
        }

        if (!connects) {
            QVERIFY(!file.contains("broker_config"));
            QVERIFY(broker_logins().isEmpty());
            QCOMPARE(w_->page_dash->light_broker->color(), QString("red"));
            QVERIFY(d && d->isVisible());
            // Compared with the raw text, so " a777b " must still have its spaces after a failure.
            QCOMPARE(d->txt_login->text(), typed.login); // the input stays
            QVERIFY(w_->portfolio().expiry_alert_shown);
            // The dialog is disabled under a wait cursor while the broker is asked; a failure must
            // undo both, or the user could not try again.
            QVERIFY(d->isEnabled());
            QVERIFY(!QApplication::overrideCursor());
            return;
        }

        // The login is normalised before it is saved and sent, so " a777b " becomes "A777B" and
        // "sk-user" becomes "SK-USER". The other typed values are compared as they are.
        const QString login = typed.login.trimmed().toUpper();
        // The record uses the newer names "api_key_val" and "secret", while the message further
        // down calls the same values "api_key" and "secret_key". Fields the broker does not have
        // are stored as empty strings, not left out.
        const Json record{
            {"broker", to_std(broker_id)},          {"login", to_std(login)},
            {"password", to_std(typed.password)},   {"api_key_val", to_std(typed.api_key)},
            {"secret", to_std(typed.secret)},       {"totp_secret", to_std(typed.totp)},
            {"access_token", to_std(access_token)}, {"customer_id", customer_id}};
        // Sealed on disk, whole again when read with the user's key.
        JsonStore reread(fx_->work_path("kova_data_" + mobile + ".json"), default_secret_sealer());
        QCOMPARE(reread.get("broker_config"), record);

        const Json sent{{"type", "broker_login"},
                        {"mobile", to_std(mobile)},
                        {"broker", to_std(broker_id)},
                        {"login_id", to_std(login)},
                        {"broker_password", to_std(typed.password)},
                        {"api_key", to_std(typed.api_key)},
                        {"secret_key", to_std(typed.secret)},
                        {"totp_secret", to_std(typed.totp)},
                        {"access_token", to_std(access_token)},
                        {"customer_id", customer_id}};
        // The list must hold exactly this one text, so a repeated message or a changed field
        // fails. It arrives over a socket and so has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(broker_logins(),
                                  QStringList{QString::fromStdString(to_wire_text(sent))}, 5000);

        QCOMPARE(w_->page_dash->light_broker->color(), QString("green"));
        // Either outcome will do here: the dialog already deleted, or hidden and still to be
        // deleted.
        QVERIFY(!d || !d->isVisible());
        QCOMPARE(w_->broker_access().values.login_id, login);
        QCOMPARE(w_->broker_access().values.api_key, typed.api_key);
        QCOMPARE(w_->broker_access().values.access_token, access_token);
        QVERIFY(!w_->portfolio().expiry_alert_shown);
        QVERIFY(!QApplication::overrideCursor());
    }

    // A new Angel One user connects and finds the values again.
    void angel_one_new_user() {
        open_dashboard(angel);
        BrokerDialog* d = open_dialog();
        fill(d, typed_for(angel));
        QTest::mouseClick(d->btn_connect, Qt::LeftButton);
        QCOMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].text, QString("Broker Connected & Saved!"));

        const auto sent = broker_->requests_to("POST", FakeBroker::angel_login);
        QCOMPARE(sent.size(), std::size_t(1));
        // The fake clock cut down to whole seconds, the same instant at which the program made its
        // code.
        const QString oath = oathtool_code(totp_secret, static_cast<qint64>(now_));
        // Without the tool the comparison is left out with a warning, so the test can still pass
        // on such a machine.
        if (oath.isEmpty())
            QWARN("oathtool is missing: the code is not compared with it");
        else
            QCOMPARE(to_qstring(sent[0].json()["totp"].get<std::string>()), oath);
        QCOMPARE(sent[0].json()["clientcode"], Json("A777B"));

        // The pointer is cleared a little after the login is done. Opening again before that could
        // hand back the old dialog.
        QTRY_VERIFY(!w_->broker_access().dialog);
        grab(w_.get(), "window_after_connect");
        BrokerDialog* again = open_dialog();
        QVERIFY(again);
        QCOMPARE(again->txt_login->text(), QString("A777B"));
        QCOMPARE(again->txt_password->text(), QString("pw-angel-9"));
        QCOMPARE(again->txt_api_key->text(), QString("angel-api-key-55"));
        QCOMPARE(again->txt_totp->text(), totp_secret);
    }

    // A new Sharekhan user pastes the whole redirect address; an automatic order then goes out
    // with what the exchange gave.
    void sharekhan_new_user_then_an_order() {
        // Hands out a session only when the request token, cut from the pasted address, decoded
        // and encrypted with the fixed nonce, equals the expected text. A slip in any of these
        // steps gives the 400 and no success box.
        broker_->set_handler(
            "POST", FakeBroker::sharekhan_access_token, [](const FakeBroker::Request& r) {
                if (r.json()["requestToken"] != Json(sk_vector.expected))
                    return Reply::json(Json{{"message", "wrong session"}}, 400);
                return Reply::json(
                    Json{{"status", 200},
                         {"data", {{"token", "sk-live-token"}, {"customerId", 998877}}}});
            });
        open_dashboard(sharekhan);
        BrokerDialog* d = open_dialog();
        fill(d, typed_for(sharekhan));
        QTest::mouseClick(d->btn_connect, Qt::LeftButton);
        QCOMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].text, QString("Broker Connected & Saved!"));
        // The dashboard's values hold the customer id as text, although the broker sent a number;
        // the order below must carry it as a number again.
        QCOMPARE(w_->broker_access().values.customer_id, QString("998877"));
        // The login's box and requests are dropped so that the counts at the end belong to the
        // order alone.
        fx_->presenter->boxes.clear();
        broker_->clear_requests();

        QTest::mouseClick(w_->page_dash->nav_btns["Investment"], Qt::LeftButton);
        const auto snapshot = [](const char* signal) {
            return test::one_row_snapshot(QString::fromLatin1(signal));
        };
        w_->shared->set_last_script_data(snapshot("BUY"));
        w_->update_ui_loop();
        QTableWidget* inv = w_->page_dash->tbl_inv;
        auto* editor = qobject_cast<QLineEdit*>(inv->cellWidget(0, 9));
        auto* on_off = qobject_cast<QPushButton*>(inv->cellWidget(0, 10));
        QVERIFY(editor && on_off);
        editor->selectAll();
        QTest::keyClicks(editor, "2");
        QTest::mouseClick(on_off, Qt::LeftButton);
        // With the row switched on, this refresh takes BUY as the starting signal. The one order
        // expected in the end comes from the change to SELL.
        w_->update_ui_loop();
        now_ += 11;
        w_->shared->set_last_script_data(snapshot("SELL"));
        w_->update_ui_loop();

        // An automatic order's outcome is a notice, not a box.
        QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w_).size(), 1, 5000);
        QCOMPARE(fx_->presenter->boxes.size(), 0);
        const auto orders = broker_->requests_to("POST", FakeBroker::sharekhan_orders);
        QCOMPARE(orders.size(), std::size_t(1));
        QCOMPARE(orders[0].header("access-token"), std::string("sk-live-token"));
        QCOMPARE(orders[0].header("api-key"), std::string("sk-api-key-55"));
        // A JSON number, so the string "998877" would not match here.
        QCOMPARE(orders[0].json()["customerId"], Json(998877));
        // The login typed as "sk-user" reaches the order in its upper-case form.
        QCOMPARE(orders[0].json()["channelUser"], Json("SK-USER"));
    }

    // A dead broker session: one alert, a red lamp, no automatic order sent into it; the
    // change seen meanwhile waits, is counted on the banner, and trades after the next login.
    void dead_session_holds_automatic_trading_until_the_next_login() {
        open_dashboard(angel);
        BrokerDialog* d = open_dialog();
        fill(d, typed_for(angel));
        QTest::mouseClick(d->btn_connect, Qt::LeftButton);
        QTRY_VERIFY(!w_->broker_access().dialog);
        fx_->presenter->boxes.clear();
        QTest::mouseClick(w_->page_dash->nav_btns["Investment"], Qt::LeftButton);
        const auto snapshot = [](const char* signal) {
            return test::one_row_snapshot(QString::fromLatin1(signal));
        };
        w_->shared->set_last_script_data(snapshot("SELL"));
        w_->update_ui_loop();
        // Switches the row on while it shows SELL, so that the later BUY counts as a change.
        QTest::mouseClick(qobject_cast<QPushButton*>(w_->page_dash->tbl_inv->cellWidget(0, 10)),
                          Qt::LeftButton);
        w_->update_ui_loop(); // SELL recorded

        // The broker refuses the session's token.
        broker_->set_reply(
            "GET", FakeBroker::angel_rms,
            FakeBroker::Reply::json(
                Json{{"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}},
                401));
        // The portfolio request is what runs into the refusal: its 401 ends the session for the
        // window, which the alert and the red lamp then show.
        w_->fetch_portfolio();
        QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].title, QString("Session Terminated"));
        QCOMPARE(w_->page_dash->light_broker->color(), QString("red"));

        now_ += 11;
        w_->shared->set_last_script_data(snapshot("BUY"));
        w_->update_ui_loop();
        // A second refresh with the same signal must neither send the order nor count the change
        // twice; the banner still speaks of one.
        w_->update_ui_loop();
        // Orders go out asynchronously, so one sent by mistake needs time to arrive before the
        // count of zero means anything.
        QTest::qWait(100);
        QCOMPARE(broker_->requests_to("POST", FakeBroker::angel_place_order).size(), size_t(0));
        QLabel* banner = w_->page_dash->trading_bar->lbl_broker;
        QVERIFY(banner->isVisible());
        // The time in the middle of the text is left out of the comparison.
        QVERIFY2(banner->text().startsWith("Broker session expired at ") &&
                     banner->text().endsWith("1 signal change is waiting."),
                 qPrintable(banner->text()));
        QCOMPARE(fx_->presenter->boxes.size(), 1); // once

        // A new broker login: the waiting change trades at the next refresh.
        broker_->reset_script();
        BrokerDialog* again = open_dialog();
        // Nothing is typed this time: the values saved by the first login must be enough.
        QTest::mouseClick(again->btn_connect, Qt::LeftButton);
        QTRY_VERIFY(!w_->broker_access().dialog);
        QVERIFY(!banner->isVisible());
        // No new snapshot is set, so the order below can come only from the BUY that was held
        // back.
        w_->update_ui_loop();
        QTRY_COMPARE(broker_->requests_to("POST", FakeBroker::angel_place_order).size(), size_t(1));
        QCOMPARE(broker_->requests_to("POST", FakeBroker::angel_place_order)[0]
                     .json()["transactiontype"],
                 Json("BUY"));
    }

    // While the broker is asked, the dialog paints but takes no input.
    void busy_while_the_broker_answers() {
        Reply slow = Reply::json(Json{{"status", true}, {"data", {{"jwtToken", "jwt-slow"}}}});
        // Long enough for both timers below to fire while the broker's answer is still awaited:
        // they run at 100 and 250 ms, the answer comes after 400.
        slow.delay = 400ms;
        broker_->set_reply("POST", FakeBroker::angel_login, slow);
        open_dashboard(angel);
        BrokerDialog* d = open_dialog();
        fill(d, typed_for(angel));

        // Counts the dialog's paint events and returns false, so that each event still reaches the
        // dialog.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint)
                    ++paints;
                return false;
            }
        } counter;
        d->installEventFilter(&counter);
        bool disabled = false;
        bool wait_cursor = false;
        int paints_during = 0;
        // Set up before the click, because the click returns only after the answer; the event loop
        // that runs meanwhile fires the timers. With the dialog as context, they are dropped if it
        // is destroyed first.
        QTimer::singleShot(100, d, [&] {
            disabled = !d->isEnabled();
            wait_cursor = QApplication::overrideCursor() &&
                          QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // Restarts the count just before asking for a repaint, so paints from opening and
            // typing do not count.
            counter.paints = 0;
            d->update();
        });
        // Read 150 ms after the repaint was asked for and before the answer, so a paint counted
        // here happened during the wait.
        QTimer::singleShot(250, d, [&] { paints_during = counter.paints; });

        QTest::mouseClick(d->btn_connect, Qt::LeftButton);
        QVERIFY(disabled);
        QVERIFY(wait_cursor);
        QVERIFY(paints_during > 0);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(w_->broker_access().values.access_token, QString("jwt-slow"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, as done below.
KOVA_WINDOW_TEST_MAIN(TstBrokerDialog)
#include "tst_broker_dialog.moc"
