/*
 * Tests the login, sign-up, risk and dashboard screens of a real MainWindow from both ends:
 * clicks, keys and direct calls go in, and the texts the loopback server received, the boxes the
 * presenter recorded, the log and the widgets are compared. init() builds a new fixture, server,
 * window and driver for each run; a test then usually connects, sends scripted JSON replies
 * through answer() and checks the result. Messages cross the window's link thread, so expected
 * arrivals are polled with a timeout, while a short fixed wait usually comes before a check that
 * nothing more arrived.
 */
#include "storage/app_settings.h"
#include "storage/log.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/status_light.h"
#include "ui/trading_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

using namespace kova;
using Kind = MessagePresenter::Kind;

namespace {

// Like a real modal box, each box runs the event loop while it is open, so the messages that
// arrive meanwhile are handled inside it; it records how deep boxes were nested.
class ModalPresenter : public test::RecordingPresenter {
public:
    void show(QWidget* parent, Kind kind, const QString& title, const QString& text,
              const QString& informative, Format format) override {
        // Recorded before the loop starts, so the list keeps the order in which boxes opened,
        // nested ones included.
        RecordingPresenter::show(parent, kind, title, text, informative, format);
        // A show() reached from inside the loop below raises open to 2 before the outer call takes
        // it down again; deepest keeps that peak, so 1 at the end means no nesting.
        deepest = std::max(deepest, ++open);
        QElapsedTimer t;
        t.start();
        // The box stays open for about 300 ms, with events handled in slices of up to 20 ms.
        // Messages that arrive in that time reach the window's slots while this call is still on
        // the stack.
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        --open;
    }
    int open = 0;
    int deepest = 0;
};

} // namespace

// Drives the real screens offscreen against a loopback server that records what is sent.
class TestAccountScreens : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and again for each data
    // row, so no row meets the window, server or working directory of another.
    void init();
    void cleanup();

    void fresh_dashboard();
    void login_success_shows_risk();
    // Qt Test pairs a test with its rows by name: the slot ending in _data supplies the rows for
    // the slot without it, so the two must be renamed together.
    void login_refused_data();
    void login_refused();
    void signup_answers();
    void risk_checkbox_looks();
    void risk_confirm_data();
    void risk_confirm();
    void risk_confirm_without_link_sends_nothing();
    void logout_keeps_link();
    void reconnection_keeps_the_confirmed_session_data();
    void reconnection_keeps_the_confirmed_session();
    void edited_mobile_at_confirmation_opens_the_logged_in_user();
    void relogin_goes_only_to_the_session_server();
    void payment();
    void a_flood_of_answers_never_nests_boxes();
    void broker_secrets_cross_a_plain_link_only_when_allowed_data();
    void broker_secrets_cross_a_plain_link_only_when_allowed();
    void return_key_data();
    void return_key();
    void focused_button_is_framed();
    void refresh_all_before_broker_login();
    void a_session_by_the_keyboard_alone();
    void switch_tab_data();
    void switch_tab();

private:
    void connect_window();
    void answer(const QString& text);
    void log_in_and_confirm(const QString& mobile, const QString& password);

    // Declared in the order init() fills them. Destruction runs backwards, which gives the same
    // order as cleanup(): driver, window, server, fixture.
    std::unique_ptr<test::WindowFixture> fx_;
    std::unique_ptr<test::LoopbackWsServer> server_;
    std::unique_ptr<MainWindow> w_;
    std::unique_ptr<test::DashboardDriver> drive_;
};

void TestAccountScreens::init() {
    // The fixture has to come first: its constructor moves the process into an empty temporary
    // directory and redirects the configuration path before a window can read either.
    fx_ = std::make_unique<test::WindowFixture>();
    server_ = std::make_unique<test::LoopbackWsServer>();
    // If listening fails, QVERIFY leaves init() here and Qt Test skips the test function, so no
    // test runs with a null window.
    QVERIFY(server_->listen());
    w_ = fx_->make_window();
    drive_ = std::make_unique<test::DashboardDriver>(*w_, 5000);
}

void TestAccountScreens::cleanup() {
    // The reverse of init(): the driver was given the window by reference, the window may still be
    // linked to the server, and the fixture goes last because its destructor leaves the temporary
    // directory before that is removed.
    drive_.reset();
    w_.reset();
    server_.reset();
    fx_.reset();
}

void TestAccountScreens::connect_window() {
    // A failed check in a helper returns only from the helper. The test is marked as failed, but
    // its caller carries on with the next statement.
    QVERIFY2(drive_->connect("127.0.0.1:" + QString::number(server_->port())),
             qPrintable(drive_->error()));
    QCOMPARE(w_->page_login->lbl_status->text(), QString("Connected"));
    // The window can report "Connected" before this thread's event loop has accepted the socket on
    // the server side. send_text() reaches only sockets already in the server's list, so without
    // this wait a first answer could go to nobody.
    QTRY_COMPARE_WITH_TIMEOUT(server_->client_count(), 1, 5000);
}

// Sends a server message and waits until the window has handled it.
void TestAccountScreens::answer(const QString& text) {
    // Counted on this thread, after the window's own queued slot: the signal is emitted on the
    // link thread, where a spy would grow its list while this thread reads it.
    int handled = 0;
    // Destroyed on return, before `handled`, which cuts the connection: a message that comes later
    // can't write to a counter that no longer exists.
    QObject counter;
    QObject::connect(
        w_->ws_thread().get(), &WebSocketThread::sig_message, &counter,
        [&handled](const Json&) { ++handled; }, Qt::QueuedConnection);
    server_->send_text(text);
    // Any message raises the count, so a reply still on its way from an earlier send would end
    // this wait early. Send one answer at a time through here.
    QTRY_VERIFY_WITH_TIMEOUT(handled > 0, 5000);
}

void TestAccountScreens::fresh_dashboard() {
    DashboardPage* d = w_->page_dash;
    // Neither a link nor a login exists yet, so these are the values a new window starts with.
    QCOMPARE(d->lbl_client_name->text(), QString("Guest"));
    QCOMPARE(d->lbl_client_mobile->text(), QString());
    QCOMPARE(d->lbl_broker_name->text(), QString("None"));
    QCOMPARE(d->light_server->color(), QString("red"));
    QCOMPARE(d->light_broker->color(), QString("red"));
    QCOMPARE(d->lbl_avail->text(), QString("₹0.00"));
    QCOMPARE(d->lbl_used->text(), QString("₹0.00"));
    QCOMPARE(d->content_stack->currentIndex(), 0);
    // Page 0 is showing, yet no tab is marked, because none has been chosen.
    for (QPushButton* b : d->nav_btns)
        QVERIFY(!b->isChecked());
    QCOMPARE(d->tbl_inv->columnCount(), 12);
    QCOMPARE(d->tbl_intra->horizontalHeaderItem(8)->text(), QString("DIR2 P/L"));
    QCOMPARE(d->tbl_pend->horizontalHeaderItem(0)->text(), QString("Time"));
    QCOMPARE(d->cb_inv->currentText(), QString("DIR2"));
    QCOMPARE(d->inv_controls.txt_search->placeholderText(), QString("Search INV Scripts..."));
    QCOMPARE(d->intra_controls.txt_search->placeholderText(), QString("Search INTRA Scripts..."));
    QVERIFY(d->inv_controls.lst_suggestions->isHidden());

    // The strategy combo relabels its table and remembers the page's strategy.
    d->cb_intra->setCurrentText("DIR3");
    QCOMPARE(w_->current_intra_strategy, QString("DIR3"));
    QCOMPARE(d->tbl_intra->horizontalHeaderItem(4)->text(), QString("DIR3"));
    QCOMPARE(d->tbl_intra->horizontalHeaderItem(5)->text(), QString("Count (3)"));
    // The Investment side has a strategy of its own, which a change in the intraday combo must
    // leave alone.
    QCOMPARE(w_->current_strategy, QString("DIR2"));
}

void TestAccountScreens::login_success_shows_risk() {
    connect_window();
    // The blanks around the number show that the field's text goes out exactly as typed.
    w_->page_login->txt_mobile->setText(" 98765 ");
    w_->page_login->txt_pass->setText("pw");
    QTest::mouseClick(w_->page_login->btn_login, Qt::LeftButton);
    // The whole message is compared as text, so the order of the keys and the spacing are fixed by
    // this test too.
    QTRY_COMPARE_WITH_TIMEOUT(
        server_->received_texts(),
        QStringList{R"({"type": "login", "mobile": " 98765 ", "password": "pw"})"}, 5000);

    // Ticked before the answer comes, so that a login which cleared the box would be noticed
    // below.
    w_->page_risk->chk_risk->setChecked(true);
    answer(R"({"type": "login_response", "status": "success", "name": "Asha", "mobile": "98765"})");
    QCOMPARE(w_->stack->currentWidget(), w_->page_risk);
    QCOMPARE(w_->temp_data.value("name", ""), std::string("Asha"));
    QVERIFY(w_->page_risk->chk_risk->isChecked()); // the agreement is never reset
    QVERIFY(fx_->presenter->boxes.isEmpty());
}

void TestAccountScreens::login_refused_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::newRow("with message")
        << R"({"type": "login_response", "status": "error", "message": "Plan expired"})"
        << "Plan expired";
    // "denied" is neither of the other two statuses used here: it still counts as a refusal, and
    // the missing message is replaced by a fixed reason.
    QTest::newRow("without message") << R"({"type": "login_response", "status": "denied"})"
                                     << "Invalid Credentials";
    // The box is rich text for its own bold: the server's markup arrives escaped, as text.
    QTest::newRow("markup in message")
        << R"({"type": "login_response", "status": "error", "message": "<a href=\"https://evil.test\">renew</a> & pay"})"
        << "&lt;a href=&quot;https://evil.test&quot;&gt;renew&lt;/a&gt; &amp; pay";
}

void TestAccountScreens::login_refused() {
    QFETCH(QString, message);
    QFETCH(QString, reason);
    connect_window();
    w_->page_login->txt_mobile->setText("1");
    // A refusal nobody asked for is only logged.
    answer(message);
    // The count is compared with 0, which is true at once, so a box that opens a little later
    // needs this time to show itself.
    QTest::qWait(20);
    QCOMPARE(fx_->presenter->boxes.size(), 0);
    QTest::mouseClick(w_->page_login->btn_login, Qt::LeftButton);
    // The same text as before, but now the click has left a login waiting for its answer, so this
    // one must open a box.
    answer(message);
    QCOMPARE(w_->stack->currentWidget(), w_->page_login);
    // A refusal leaves the typed mobile in place for another try.
    QCOMPARE(w_->page_login->txt_mobile->text(), QString("1"));
    // Polled because answer() returns once the message has been counted, and the box may open
    // after that.
    QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
    const auto box = fx_->presenter->boxes[0];
    QCOMPARE(int(box.kind), int(Kind::Critical));
    QCOMPARE(box.title, QString("Login Restricted"));
    QCOMPARE(box.text, QString("<b>Access Denied</b>"));
    QCOMPARE(box.format, MessagePresenter::Format::Rich);
    // The reason comes from the data row already escaped, while the bold parts are the window's
    // own; that mix is why the format has to be Rich.
    QCOMPARE(box.informative, "Message: " + reason +
                                  "\n\nYour access to the KOVA Server is currently restricted.\n"
                                  "Please contact the Administrator to activate your session.\n\n"
                                  "<b>Admin Support:</b> " +
                                  AppSettings::current().support_phone);
    QVERIFY(!w_->session_active);
}

void TestAccountScreens::signup_answers() {
    connect_window();
    QTest::mouseClick(w_->page_login->btn_signup_link, Qt::LeftButton);
    QCOMPARE(w_->stack->currentWidget(), w_->page_signup);
    // The combo's first choice. The other one is picked below, so the request shows that the
    // selection is sent and not the default.
    QCOMPARE(w_->page_signup->s_broker->currentText(), QString("SHAREKHAN"));
    w_->page_signup->s_mobile->setText("77");
    // The last letter is not ASCII. The request is expected to carry it as a JSON escape: in the
    // raw string below the backslash and the code are plain characters.
    w_->page_signup->s_name->setText(QString::fromUtf8("Zo\u00eb"));
    w_->page_signup->s_broker->setCurrentText("ANGELONE");
    w_->page_signup->s_pass->setText("x");
    QTest::mouseClick(w_->page_signup->btn_register, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        server_->received_texts(),
        QStringList{
            R"({"type": "signup", "mobile": "77", "name": "Zo\u00eb", "broker": "ANGELONE", "password": "x"})"},
        5000);

    // Each answer answers one "REGISTER"; one that answers nothing is only logged.
    answer(R"({"type": "signup_response", "status": "error"})");
    QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
    // The first click has been used up by the first answer, so this one must add no box. If it
    // did, boxes[1] would read "Unasked" instead of "Mobile taken".
    answer(R"({"type": "signup_response", "status": "error", "message": "Unasked"})");
    QTest::mouseClick(w_->page_signup->btn_register, Qt::LeftButton);
    answer(R"({"type": "signup_response", "status": "error", "message": "Mobile taken"})");
    QTRY_COMPARE(fx_->presenter->boxes.size(), 2);
    QCOMPARE(w_->stack->currentWidget(), w_->page_signup);
    QTest::mouseClick(w_->page_signup->btn_register, Qt::LeftButton);
    answer(R"({"type": "signup_response", "status": "success"})");
    QCOMPARE(w_->stack->currentWidget(), w_->page_login);
    // Success goes back to the login screen but leaves the sign-up fields filled.
    QCOMPARE(w_->page_signup->s_mobile->text(), QString("77"));

    // A reference and not a copy, so the polling below sees the third box when it is added.
    const auto& boxes = fx_->presenter->boxes;
    QTRY_COMPARE(boxes.size(), 3);
    QCOMPARE(int(boxes[0].kind), int(Kind::Warning));
    QCOMPARE(boxes[0].title, QString("Signup Failed"));
    // The first refusal had no message, so the box shows the fixed text; the second shows the
    // server's own.
    QCOMPARE(boxes[0].text, QString("Registration could not be completed."));
    QCOMPARE(boxes[1].text, QString("Mobile taken"));
    QCOMPARE(int(boxes[2].kind), int(Kind::Information));
    QCOMPARE(boxes[2].title, QString("Account Created"));
    QCOMPARE(boxes[2].text, QString("<b>Registration Successful!</b>"));
    QCOMPARE(boxes[2].informative,
             QString("Your KOVA account has been created successfully.\n\n"
                     "Please proceed to the Login screen to access your dashboard."));

    QTest::mouseClick(w_->page_login->btn_signup_link, Qt::LeftButton);
    QTest::mouseClick(w_->page_signup->btn_back, Qt::LeftButton);
    QCOMPARE(w_->stack->currentWidget(), w_->page_login);
}

void TestAccountScreens::risk_checkbox_looks() {
    RiskScreen* r = w_->page_risk;
    QVERIFY(!r->btn_risk_proceed->isEnabled());
    QVERIFY(r->btn_risk_proceed->styleSheet().contains("QPushButton:disabled { background-color: "
                                                       "#333; color: #555; }"));
    // Sixteen lines means fifteen line breaks. A break at the very end would add an empty piece to
    // the split, which the next check rules out on its own.
    QCOMPARE(r->lbl_disclosure->text().split('\n').size(), 16);
    QVERIFY(!r->lbl_disclosure->text().endsWith('\n'));
    QVERIFY(r->lbl_disclosure->text().contains("Dravik (the \"Developer\") is the creator"));

    // Brought to the front directly, without a login, because the clicks below need the screen to
    // be visible.
    w_->stack->setCurrentWidget(r);
    QTest::mouseClick(r->chk_risk, Qt::LeftButton);
    QVERIFY(r->chk_risk->isChecked());
    QVERIFY(r->btn_risk_proceed->isEnabled());
    QCOMPARE(r->btn_risk_proceed->styleSheet(), RiskScreen::proceed_enabled_style());
    QVERIFY(r->btn_risk_proceed->styleSheet().contains("background-color: #2E7D32; color: white"));

    QTest::mouseClick(r->chk_risk, Qt::LeftButton);
    QVERIFY(!r->btn_risk_proceed->isEnabled());
    // Unticking does not restore the starting style, which has a rule for the disabled state: it
    // sets a plain grey one, compared here in full.
    QCOMPARE(r->btn_risk_proceed->styleSheet(),
             QString("QPushButton { background-color: #444; color: #888; font-weight: bold; "
                     "border-radius: 5px; font-size: 12pt; }"));
}

// Rows: the stored broker record (empty: none), the login answer, then what must follow.
void TestAccountScreens::risk_confirm_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("login_answer");
    QTest::addColumn<QString>("sync");      // the broker_login sent; empty: none
    QTest::addColumn<QString>("log");       // the decisive log line
    QTest::addColumn<QString>("broker");    // lbl_broker_name afterwards
    QTest::addColumn<QString>("lamp");      // light_broker afterwards
    QTest::addColumn<QString>("name_line"); // lbl_client_name | lbl_client_mobile

    // The reply gives neither name nor mobile, so the name falls back to "User" and the mobile
    // label stays empty: "User|".
    QTest::newRow("no stored record")
        << QByteArray() << R"({"type": "login_response", "status": "success"})"
        << ""
        << "CLIENT: No saved credentials found. Skipping Auto-Login."
        << "None"
        << "red"
        << "User|";
    // A login made for another broker than the one the server names is never used: its key
    // and token would go to the wrong broker.
    QTest::newRow("record of another broker than the server names")
        << QByteArray(
               R"({"broker": "SHAREKHAN", "login": "AB12", "password": "pw", "api_key_val": "KEY", "secret": "", "totp_secret": " ", "access_token": "TOK", "customer_id": 4455})")
        << R"({"type": "login_response", "status": "success", "name": "Asha", "mobile": "98765", "broker": "ANGELONE"})"
        << ""
        << "CLIENT: The stored broker login is for SHAREKHAN, but this account trades through "
           "ANGELONE; it is not used."
        << "ANGELONE"
        << "red"
        << "Asha|98765";
    // The sync renames and drops fields of the record: login becomes login_id, api_key_val becomes
    // api_key, and the number 4455 goes out as the text "4455". The password and the two secrets
    // are left out.
    QTest::newRow("full record, server names its broker")
        << QByteArray(
               R"({"broker": "ANGELONE", "login": "AB12", "password": "pw", "api_key_val": "KEY", "secret": "", "totp_secret": " ", "access_token": "TOK", "customer_id": 4455})")
        << R"({"type": "login_response", "status": "success", "name": "Asha", "mobile": "98765", "broker": "ANGELONE"})"
        << R"({"type": "broker_login", "mobile": "98765", "broker": "ANGELONE", "access_token": "TOK", "login_id": "AB12", "api_key": "KEY", "customer_id": "4455"})"
        << "CLIENT: Auto-Login Syncing Safe Credentials for AB12"
        << "ANGELONE"
        << "green"
        << "Asha|98765";
    // The lamp and the sync are decided apart: a stored token turns the lamp green, but without an
    // API key nothing is sent. The reply names no broker, so the label takes the one in the
    // record.
    QTest::newRow("record without api key")
        << QByteArray(R"({"broker": "ANGELONE", "login": "C1", "access_token": "TOK"})")
        << R"({"type": "login_response", "status": "success"})"
        << ""
        << "CLIENT: API Key missing. Skipping Auto-Login Sync."
        << "ANGELONE"
        << "green"
        << "User|";
    // An empty token counts as no saved login, with the same log line as a missing record and a
    // red lamp. The record still supplies the broker's name.
    QTest::newRow("record without token")
        << QByteArray(
               R"({"broker": "SHAREKHAN", "login": "C1", "api_key_val": "K", "access_token": ""})")
        << R"({"type": "login_response", "status": "success"})"
        << ""
        << "CLIENT: No saved credentials found. Skipping Auto-Login."
        << "SHAREKHAN"
        << "red"
        << "User|";
}

void TestAccountScreens::risk_confirm() {
    QFETCH(QByteArray, record);
    QFETCH(QString, login_answer);
    QFETCH(QString, sync);
    QFETCH(QString, log);
    QFETCH(QString, broker);
    QFETCH(QString, lamp);
    QFETCH(QString, name_line);

    // The file name contains the mobile, so it must match the 98765 typed below: that is how the
    // record is tied to the user.
    if (!record.isEmpty())
        QVERIFY(test::WindowFixture::write_file(fx_->work_path("kova_data_98765.json"),
                                                "{\"broker_config\": " + record + "}"));
    connect_window();
    w_->page_login->txt_mobile->setText("98765");
    w_->page_dash->switch_tab("Payment"); // a page shown by an earlier session of the run
    answer(login_answer);
    QCOMPARE(w_->stack->currentWidget(), w_->page_risk);

    // Created just before the confirmation, the step whose log line the row names.
    LogCapture logs;
    QVERIFY2(drive_->accept_disclosure(), qPrintable(drive_->error()));
    QCOMPARE(w_->page_dash->content_stack->currentIndex(), 5); // the page last shown
    QVERIFY(w_->page_dash->nav_btns["Payment"]->isChecked());
    QCOMPARE(w_->user_mobile(), QString("98765"));
    QVERIFY(logs.contains(log.toStdString()));
    QCOMPARE(w_->page_dash->lbl_broker_name->text(), broker);
    QCOMPARE(w_->page_dash->light_broker->color(), lamp);
    QCOMPARE(w_->page_dash->lbl_client_name->text() + "|" +
                 w_->page_dash->lbl_client_mobile->text(),
             name_line);

    // Each row sends the audit log message on confirmation; the broker sync makes a second one
    // only where the row expects it.
    const int expected = sync.isEmpty() ? 1 : 2;
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts().size(), expected, 5000);
    // The polling stops as soon as the count is right, so one message too many would pass unseen.
    // This wait gives it time to arrive, and the count is then taken again.
    QTest::qWait(50);
    const QStringList sent = server_->received_texts();
    QCOMPARE(sent.size(), expected);
    // The time differs from run to run, so the text is compared only up to the quote that opens
    // it. The pattern below then fixes the form of the time and that it is the last field.
    QVERIFY(sent[0].startsWith(
        R"({"type": "audit_log", "mobile": "98765", "action": "Accepted Risk", "time": ")"));
    QVERIFY(QRegularExpression(R"("time": "\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"}$)")
                .match(sent[0])
                .hasMatch());
    if (!sync.isEmpty())
        QCOMPARE(sent[1], sync);
    // The broker password is never part of the sync.
    for (const QString& m : sent)
        QVERIFY(!m.contains("\"pw\""));
}

void TestAccountScreens::risk_confirm_without_link_sends_nothing() {
    w_->page_login->txt_mobile->setText("5");
    // There is no connection and no login reply in this test. The window's methods are called
    // directly, in the place of a ticked box and a click on the proceed button.
    w_->toggle_risk_btn(true);
    w_->do_risk_confirm();
    QCOMPARE(w_->stack->currentWidget(), w_->page_dash);
    QCOMPARE(w_->page_dash->lbl_client_name->text(), QString("User"));
    // With no reply to name a user, the mobile in the login field decides which data file is made:
    // "5" gives kova_data_5.json.
    QVERIFY(QFile::exists(fx_->work_path("kova_data_5.json")));
}

void TestAccountScreens::logout_keeps_link() {
    connect_window();
    answer(R"({"type": "login_response", "status": "success"})");
    // Set by hand, as no broker login takes place here. Otherwise the lamp would be red already
    // and the check after the logout would prove nothing.
    w_->page_dash->light_broker->set_color("green");
    w_->do_risk_confirm();
    QTest::mouseClick(w_->page_dash->btn_logout, Qt::LeftButton);
    QCOMPARE(w_->stack->currentWidget(), w_->page_login);
    QCOMPARE(w_->page_dash->light_server->color(), QString("red"));
    QCOMPARE(w_->page_dash->light_broker->color(), QString("red"));
    // Logging out ends the session and not the connection: the thread still runs and the login
    // screen still reads "Connected", although the dashboard's server lamp has gone red.
    QVERIFY(w_->ws_thread()->isRunning());
    QCOMPARE(w_->page_login->lbl_status->text(), QString("Connected"));
    // The next user at this screen does not find the last one's password.
    QCOMPARE(w_->page_login->txt_pass->text(), QString());
}

// The server's answer comes from the test, through the link.
void TestAccountScreens::log_in_and_confirm(const QString& mobile, const QString& password) {
    QVERIFY2(drive_->log_in(mobile, password, false), qPrintable(drive_->error()));
    // Expects exactly one text in the server's record, so a caller must come here with the record
    // empty.
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts().size(), 1, 5000);
    answer(QString::fromStdString(test::DashboardDriver::accepted(mobile, "Asha").dump()));
    QVERIFY2(drive_->accept_disclosure(), qPrintable(drive_->error()));
    QVERIFY(w_->session_confirmed());
}

// The automatic login after a dropped link: accepted, the user stays on the dashboard and
// keeps trading; refused, the session ends and the user sees why.
void TestAccountScreens::reconnection_keeps_the_confirmed_session_data() {
    QTest::addColumn<QString>("relogin_answer");
    QTest::addColumn<bool>("kept");
    // The name differs from the "Asha" of the first login, which lets the test see that the second
    // reply was taken over.
    QTest::newRow("accepted") << R"({"type": "login_response", "status": "success", "name": "B"})"
                              << true;
    QTest::newRow("refused") << R"({"type": "login_response", "status": "error",
                                   "message": "Session expired"})"
                             << false;
}

void TestAccountScreens::reconnection_keeps_the_confirmed_session() {
    QFETCH(QString, relogin_answer);
    QFETCH(bool, kept);
    connect_window();
    log_in_and_confirm("98765", "secret");
    // Not the page a new dashboard opens with, so staying here can be told from starting over.
    w_->switch_tab("Investment");
    // What the login screen's fields hold now is not what the session logged in with.
    w_->page_login->txt_mobile->setText("11111");
    w_->page_login->txt_pass->setText("other");

    LogCapture log;
    // Emptied so that the automatic login can be compared as the only text received.
    server_->clear_received();
    // Only the sockets go; the server keeps listening on its port. The window tries again after
    // the fixture's 50 ms pause and finds the same server.
    server_->drop_clients();
    QTRY_COMPARE_WITH_TIMEOUT(
        server_->received_texts(),
        QStringList{R"({"type": "login", "mobile": "98765", "password": "secret"})"}, 5000);
    answer(relogin_answer);
    // Time for a second confirmation to send something, or for an unwanted box to open, before
    // either is ruled out.
    QTest::qWait(50);

    if (kept) {
        QCOMPARE(w_->stack->currentWidget(), w_->page_dash);
        QCOMPARE(w_->page_dash->content_stack->currentWidget(),
                 w_->page_dash->content_stack->widget(1)); // still the Investment page
        QVERIFY(w_->session_confirmed());
        QCOMPARE(w_->temp_data.value("name", ""), std::string("B"));
        // No second confirmation: no audit log, no broker sync.
        QCOMPARE(server_->received_texts().size(), 1);
        QVERIFY(fx_->presenter->boxes.isEmpty());
        QVERIFY(log.contains("CLIENT: Logged in again after the reconnection; the session goes "
                             "on."));
    } else {
        QCOMPARE(w_->stack->currentWidget(), w_->page_login);
        // A refused automatic login ends both states: the confirmed session and the active one.
        QVERIFY(!w_->session_confirmed());
        QVERIFY(!w_->session_active);
        QCOMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].title, QString("Login Restricted"));
        QVERIFY(fx_->presenter->boxes[0].informative.startsWith("Message: Session expired"));
        // No order was waiting in this test, hence the 0 in the line.
        QVERIFY(log.contains("CLIENT: Login refused after the reconnection: automatic trading "
                             "stopped; 0 order(s) not yet sent dropped."));
    }
}

// A mobile edited after the login answer opens nobody's data but the logged-in user's, and
// sends nobody else's broker secrets.
void TestAccountScreens::edited_mobile_at_confirmation_opens_the_logged_in_user() {
    // Both users have a complete record, so whichever one was opened could be synced. The texts
    // tell them apart: "MY-" belongs to the user who logs in, "THEIR" to the mobile typed
    // afterwards.
    QVERIFY(test::WindowFixture::write_file(
        fx_->work_path("kova_data_98765.json"),
        R"({"broker_config": {"broker": "ANGELONE", "login": "MINE", "api_key_val": "MY-KEY",
                              "access_token": "MY-TOKEN"}})"));
    QVERIFY(test::WindowFixture::write_file(
        fx_->work_path("kova_data_11111.json"),
        R"({"broker_config": {"broker": "SHAREKHAN", "login": "THEIRS",
                              "api_key_val": "THEIR-KEY", "access_token": "THEIR-TOKEN"}})"));
    connect_window();
    QVERIFY2(drive_->log_in("98765", "secret", false), qPrintable(drive_->error()));
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts().size(), 1, 5000);
    answer(R"({"type": "login_response", "status": "success", "mobile": "98765"})");
    // Edited between the reply and the confirmation: from here on the field and the logged-in user
    // disagree.
    w_->page_login->txt_mobile->setText("11111");
    server_->clear_received();
    QVERIFY2(drive_->accept_disclosure(), qPrintable(drive_->error()));

    QCOMPARE(w_->user_mobile(), QString("98765"));
    QCOMPARE(w_->user_broker(), QString("ANGELONE"));
    // The audit log comes first and the broker sync second; both must carry the mobile from the
    // reply.
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts().size(), 2, 5000);
    const QStringList sent = server_->received_texts();
    QVERIFY(sent[0].contains(R"("mobile": "98765")"));
    QVERIFY2(sent[1].contains(R"("mobile": "98765")") && sent[1].contains("MY-TOKEN"),
             qPrintable(sent[1]));
    // Neither the other user's record nor the edited number may appear in any message.
    for (const QString& m : sent)
        QVERIFY2(!m.contains("THEIR") && !m.contains("11111"), qPrintable(m));
}

// A login's password goes back only to the server that accepted it.
void TestAccountScreens::relogin_goes_only_to_the_session_server() {
    connect_window();
    log_in_and_confirm("98765", "secret");
    // It listens on the same address as the first server but on a port of its own, so the port
    // alone has to make it another server.
    test::LoopbackWsServer other;
    QVERIFY(other.listen());
    LogCapture log;
    w_->page_login->txt_ip->setText("127.0.0.1:" + QString::number(other.port()));
    w_->do_connect();
    QTRY_COMPARE_WITH_TIMEOUT(other.client_count(), 1, 5000);
    // Waiting for this line first gives the check below its meaning: by then the window has
    // decided about the login, and an empty record isn't just one read too early.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("CLIENT: Connected to another server than the "
                                          "session's; not logging in again automatically."),
                             5000);
    QTest::qWait(50);
    QVERIFY(other.received_texts().isEmpty());
}

void TestAccountScreens::payment() {
    connect_window();
    // Nobody logs in here; the mobile is put straight into the shared state, and the payment
    // message below carries it.
    w_->shared->set_user_mobile("42");
    // Without a reference there is nothing to match the payment by: nothing goes out.
    w_->page_dash->txt_ref->setText("  ");
    // A reference made only of blanks counts as none.
    QTest::mouseClick(w_->page_dash->btn_pay, Qt::LeftButton);
    QCOMPARE(fx_->presenter->boxes.size(), 1);
    QCOMPARE(fx_->presenter->boxes[0].kind, MessagePresenter::Kind::Warning);
    QCOMPARE(fx_->presenter->boxes[0].text,
             QString("Enter the payment reference first; nothing was sent."));
    w_->page_dash->txt_ref->setText("UTR 7781");
    QTest::mouseClick(w_->page_dash->btn_pay, Qt::LeftButton);
    // The list must hold this one message, which also shows that the click with the blank
    // reference sent nothing.
    QTRY_COMPARE_WITH_TIMEOUT(
        server_->received_texts(),
        QStringList{R"({"type": "client_payment_info", "mobile": "42", "ref_no": "UTR 7781"})"},
        5000);
    // Takes away the warning about the blank reference, so that index 0 is now the box for the
    // payment that was sent.
    fx_->presenter->boxes.removeFirst();
    QCOMPARE(fx_->presenter->boxes.size(), 1);
    QCOMPARE(fx_->presenter->boxes[0].title, QString("Success"));
    QCOMPARE(fx_->presenter->boxes[0].text, QString("Sent"));

    // A dropped link: the user is told that nothing was sent, and keeps the reference to retry.
    server_->close();
    // The window learns of the closed connection only when it handles the event; before the label
    // changes it could still take the link for a live one.
    QTRY_COMPARE_WITH_TIMEOUT(w_->page_login->lbl_status->text(), QString("Disconnected"), 5000);
    w_->page_dash->txt_ref->setText("R-9");
    LogCapture log;
    w_->send_payment();
    QCOMPARE(fx_->presenter->boxes.size(), 2);
    QCOMPARE(fx_->presenter->boxes[1].kind, MessagePresenter::Kind::Warning);
    QCOMPARE(fx_->presenter->boxes[1].title, QString("Not Sent"));
    QVERIFY(fx_->presenter->boxes[1].text.contains("was not sent"));
    QVERIFY(log.contains("CLIENT: Payment reference not sent: no connection to the server."));
    // Kept only because nothing was sent: the user can try again without typing it anew.
    QCOMPARE(w_->page_dash->txt_ref->text(), QString("R-9"));

    // No link at all in this run.
    auto fresh = fx_->make_window();
    // Unlike the first window, which lost its link, this one never had any. It shares the
    // fixture's presenter, so its box becomes the third in the same list.
    fresh->page_dash->txt_ref->setText("R-10");
    fresh->send_payment();
    QCOMPARE(fx_->presenter->boxes.size(), 3);
    QCOMPARE(fx_->presenter->boxes[2].title, QString("Not Sent"));
}

void TestAccountScreens::switch_tab_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("marked"); // empty: none
    QTest::newRow("hedging") << QStringList{"Hedging"} << 4 << "Hedging";
    // A second click on a checkable button would normally untick it; the current tab has to stay
    // marked.
    QTest::newRow("hedging twice stays marked")
        << QStringList{"Hedging", "Hedging"} << 4 << "Hedging";
    QTest::newRow("payment after intraday") << QStringList{"Intraday", "Payment"} << 5 << "Payment";
    // "Investment" moves to page 1, then the unknown name changes no page but clears the marks, so
    // none is expected.
    QTest::newRow("unknown name keeps the page, unmarks all")
        << QStringList{"Investment", "Nowhere"} << 1 << "";
}

void TestAccountScreens::switch_tab() {
    QFETCH(QStringList, clicks);
    QFETCH(int, page);
    QFETCH(QString, marked);
    w_->stack->setCurrentWidget(w_->page_dash);
    for (const QString& name : clicks) {
        // A known name goes through its real button. An unknown one has no button to click, so the
        // method behind the tabs is called instead.
        if (w_->page_dash->nav_btns.contains(name))
            QTest::mouseClick(w_->page_dash->nav_btns[name], Qt::LeftButton);
        else
            w_->switch_tab(name);
    }
    QCOMPARE(w_->page_dash->content_stack->currentIndex(), page);
    // Each button must be checked exactly when its name is the marked one; with an empty `marked`
    // that is true of none of them.
    for (auto it = w_->page_dash->nav_btns.begin(); it != w_->page_dash->nav_btns.end(); ++it)
        QCOMPARE(it.value()->isChecked(), it.key() == marked);
}

// A flood of answers nobody asked for, or of answers to one request, opens at most one box,
// never one inside another; the program lives and the stop button still works.
void TestAccountScreens::a_flood_of_answers_never_nests_boxes() {
    auto presenter = std::make_shared<ModalPresenter>();
    // The window from init() goes first, so two windows never share the working directory here.
    // The driver is made anew below because it was given the old window.
    w_.reset();
    // The fixture applies this function after its own defaults, so the modal presenter replaces
    // the recording one. From here on boxes are found in `presenter`, and fx_->presenter stays
    // empty.
    w_ = fx_->make_window([presenter](MainWindow::Options& o) { o.presenter = presenter; });
    drive_ = std::make_unique<test::DashboardDriver>(*w_, 5000);
    connect_window();
    int handled = 0;
    QObject counter;
    const auto count_messages = [&] {
        QObject::connect(
            w_->ws_thread().get(), &WebSocketThread::sig_message, &counter,
            [&handled](const Json&) { ++handled; }, Qt::QueuedConnection);
    };
    // Connected once, after the link is up, and kept for the whole test, unlike the counter in
    // answer(), which lives for one message.
    count_messages();
    const auto flood = [&](int n, const QString& text) {
        // The total also grows with messages sent through answer(), so each flood counts from
        // where it stands now: with 2001 handled before, a flood of 1000 waits for 3001.
        const int before = handled;
        for (int i = 0; i < n; ++i)
            server_->send_text(text);
        // Without this the frames would wait in the sockets until the event loop runs; now they
        // leave in one burst.
        server_->flush();
        // The limit is generous because thousands of messages have to pass, some of them handled
        // inside the event loop of an open box.
        QTRY_VERIFY_WITH_TIMEOUT(handled >= before + n, 60000);
        QTRY_COMPARE(presenter->open, 0);
    };
    const QString refused = R"({"type": "signup_response", "status": "fail"})";

    // One "REGISTER": one box, whatever follows while it is open.
    QTest::mouseClick(w_->page_login->btn_signup_link, Qt::LeftButton);
    QTest::mouseClick(w_->page_signup->btn_register, Qt::LeftButton);
    // One click, 2000 refusals: the first opens the box and uses up the request, and the rest find
    // nothing waiting, whether they come while the box is open or later.
    flood(2000, refused);
    QCOMPARE(presenter->deepest, 1);
    QCOMPARE(presenter->boxes.size(), 1);
    QCOMPARE(presenter->boxes[0].title, QString("Signup Failed"));

    // On the dashboard nobody asked: no box at all, and trading can still be stopped.
    QTest::mouseClick(w_->page_signup->btn_back, Qt::LeftButton);
    // The sign-up request is still in the record, and log_in_and_confirm() expects the login to be
    // the only text there.
    server_->clear_received();
    log_in_and_confirm("98765", "pw");
    flood(1000, refused);
    flood(1000, R"({"type": "login_response", "status": "error", "message": "no"})");
    flood(1000, R"({"type": "script_master_response", "status": "error"})");
    // Still the one box from the sign-up: the 3000 answers since then have added none.
    QCOMPARE(presenter->boxes.size(), 1);
    // A login refusal like those above ends a session when it answers the automatic login after a
    // lost link. Unasked, it must leave the session alone.
    QVERIFY(w_->session_confirmed());
    QTest::mouseClick(w_->page_dash->trading_bar->btn_stop, Qt::LeftButton);
    QVERIFY(w_->trading_stop().stopped);
}

// Over ws:// to another machine the broker login details are sent only when the user says so,
// asked once per server address and remembered.
void TestAccountScreens::broker_secrets_cross_a_plain_link_only_when_allowed_data() {
    QTest::addColumn<bool>("send");
    QTest::newRow("the user says No") << false;
    QTest::newRow("the user says Yes") << true;
}

void TestAccountScreens::broker_secrets_cross_a_plain_link_only_when_allowed() {
    QFETCH(bool, send);
    // This machine's name is no loopback name to the address rules: the link counts as remote.
    const QString host = QHostInfo::localHostName();
    // Resolved here as well, because the server must listen on an address that this name leads to.
    const QHostInfo info = QHostInfo::fromName(host);
    if (host.isEmpty() || info.addresses().isEmpty())
        QSKIP("This machine's name does not resolve; the plain remote link is not exercised.");
    // The server from init() listens only on the loopback address, so it is replaced by one that
    // can be reached through the machine's name.
    server_ = std::make_unique<test::LoopbackWsServer>();
    QVERIFY(server_->listen_on(info.addresses().first()));
    QVERIFY(test::WindowFixture::write_file(
        fx_->work_path("kova_data_98765.json"),
        R"({"broker_config": {"broker": "ANGELONE", "login": "AB12", "password": "pw", )"
        R"("api_key_val": "KEY", "access_token": "TOK"}})"));
    QVERIFY2(drive_->connect(host + ':' + QString::number(server_->port())),
             qPrintable(drive_->error()));
    QCOMPARE(w_->page_login->lbl_status->text(), QString("Connected (not encrypted)"));
    // One whole session, from login to confirmation. It is run twice, to see whether the second
    // one asks again.
    const auto log_in = [&] {
        QVERIFY2(drive_->log_in("98765", "pw", false), qPrintable(drive_->error()));
        answer(R"({"type": "login_response", "status": "success", "broker": "ANGELONE"})");
        QVERIFY2(drive_->accept_disclosure(), qPrintable(drive_->error()));
        // synced() counts without waiting, so the sync gets this time to arrive, and an unwanted
        // one the time to show up.
        QTest::qWait(100);
    };
    // Counts broker syncs over the whole test, as the record is never cleared: two sessions that
    // each sync give 2.
    const auto synced = [&] {
        int n = 0;
        for (const QString& m : server_->received_texts())
            n += m.startsWith(R"({"type": "broker_login")");
        return n;
    };

    LogCapture log;
    // A single scripted answer. Should the window ask a second time, the presenter would say No,
    // and the size of `questions` would give it away.
    fx_->presenter->answers = {send};
    log_in();
    QCOMPARE(fx_->presenter->questions.size(), 1);
    QCOMPARE(fx_->presenter->questions[0].title, QString("Connection Not Encrypted"));
    QCOMPARE(fx_->presenter->questions[0].text,
             QString("The connection to this server is not encrypted. Send your broker login "
                     "details to it anyway?"));
    QCOMPARE(synced(), send ? 1 : 0);
    // The line must be in the log exactly when the user said No; after a Yes its presence would be
    // an error too.
    QCOMPARE(log.contains("CLIENT: Broker login details not sent to " +
                          w_->ws_thread()->url().toStdString() +
                          ": the connection is not encrypted."),
             !send);

    // The answer holds for this address: the next session does not ask again.
    QTest::mouseClick(w_->page_dash->btn_logout, Qt::LeftButton);
    log_in();
    QCOMPARE(fx_->presenter->questions.size(), 1);
    // With Yes the second session has synced again without asking, so 1 has become 2; with No the
    // count is still 0.
    QCOMPARE(synced(), send ? 2 : 0);
}

// Rows: the screen, the field the user is in, what is in the fields, and what Return does.
void TestAccountScreens::return_key_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("ticked"); // the disclosure box
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown"); // the screen afterwards
    const QString login = R"({"type": "login", "mobile": "98765", "password": "pw"})";
    const QString signup =
        R"({"type": "signup", "mobile": "77", "name": "Asha", "broker": "ANGELONE", "password": "x"})";
    QTest::newRow("address: Connect") << "login"
                                      << "txt_ip" << false << ""
                                      << "login";
    QTest::newRow("mobile: SECURE LOGIN") << "login"
                                          << "txt_mobile" << false << login << "login";
    QTest::newRow("password: SECURE LOGIN") << "login"
                                            << "txt_pass" << false << login << "login";
    QTest::newRow("focused Create New Account") << "login"
                                                << "btn_signup_link" << false << ""
                                                << "signup";
    // One row for each sign-up field, all with the same request: Return registers from whichever
    // field the user is in.
    for (const char* field : {"s_mobile", "s_name", "s_broker", "s_pass"})
        QTest::newRow(qPrintable(QString("sign-up %1: REGISTER").arg(field)))
            << "signup" << field << false << signup << "signup";
    QTest::newRow("focused Back") << "signup"
                                  << "btn_back" << false << ""
                                  << "login";
    // On the unticked box Return must neither send anything nor leave the screen.
    QTest::newRow("disclosure not ticked: nothing") << "risk"
                                                    << "chk_risk" << false << ""
                                                    << "risk";
    // Only the beginning of the audit log message, since the rest contains the time; the test
    // compares with startsWith().
    QTest::newRow("disclosure ticked: PROCEED TO LOGIN")
        << "risk"
        << "chk_risk" << true << R"({"type": "audit_log", "mobile": "98765")"
        << "dashboard";
}

void TestAccountScreens::return_key() {
    QFETCH(QString, screen);
    QFETCH(QString, field);
    QFETCH(bool, ticked);
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    connect_window();
    LoginScreen* login = w_->page_login;
    SignupScreen* signup = w_->page_signup;
    // The rows are made before init() builds the window for each of them, so they can hold only
    // names. These two maps turn the names into the widgets of the current window.
    const QMap<QString, QWidget*> pages{{"login", login},
                                        {"signup", signup},
                                        {"risk", w_->page_risk},
                                        {"dashboard", w_->page_dash}};
    const QMap<QString, QWidget*> fields{
        {"txt_ip", login->txt_ip},      {"txt_mobile", login->txt_mobile},
        {"txt_pass", login->txt_pass},  {"btn_signup_link", login->btn_signup_link},
        {"s_mobile", signup->s_mobile}, {"s_name", signup->s_name},
        {"s_broker", signup->s_broker}, {"s_pass", signup->s_pass},
        {"btn_back", signup->btn_back}, {"chk_risk", w_->page_risk->chk_risk}};
    // Each row gets every field filled, so that only the screen and the field with the key press
    // decide what Return does.
    login->txt_mobile->setText("98765");
    login->txt_pass->setText("pw");
    signup->s_mobile->setText("77");
    signup->s_name->setText("Asha");
    signup->s_broker->setCurrentText("ANGELONE");
    signup->s_pass->setText("x");
    // The risk screen follows a login, so its rows get an accepted one first. The reply names no
    // mobile, and the audit log is expected to carry the one in the login field.
    if (screen == "risk")
        answer(R"({"type": "login_response", "status": "success"})");
    w_->stack->setCurrentWidget(pages[screen]);
    w_->page_risk->chk_risk->setChecked(ticked);
    // What went out before the key press must not count as its effect.
    server_->clear_received();

    QTest::keyClick(fields[field], Qt::Key_Return);
    // This row expects no text at all: starting the link again must not log anybody in.
    if (field == "txt_ip") {
        // Connect runs again: the link starts over to the address in the field.
        QCOMPARE(login->lbl_status->text(), QString("Connecting..."));
        QTRY_COMPARE_WITH_TIMEOUT(login->lbl_status->text(), QString("Connected"), 5000);
    }
    if (sent.isEmpty()) {
        // An empty record proves something only after a message has had time to arrive.
        QTest::qWait(50);
        QVERIFY(server_->received_texts().isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!server_->received_texts().isEmpty(), 5000);
        QVERIFY2(server_->received_texts()[0].startsWith(sent),
                 qPrintable(server_->received_texts()[0]));
    }
    QCOMPARE(w_->stack->currentWidget(), pages[shown]);
}

// The button the keyboard is on carries a frame in the focus colour, at the same size.
void TestAccountScreens::focused_button_is_framed() {
    // A widget has the keyboard focus only in the active window, so hasFocus() below would fail
    // without this.
    QApplication::setActiveWindow(w_.get());
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QPushButton* login = w_->page_login->btn_login;
    const auto edge = [](QPushButton* b) {
        // Reads one pixel close to the left edge at half height, for instance (1, 20) on a button
        // 40 pixels high: on the frame and away from the text in the middle.
        return b->grab().toImage().pixelColor(1, b->height() / 2);
    };
    // Taken before the focus is set, to show that the frame colour isn't simply the button's own
    // edge.
    const QColor unfocused = edge(login);
    const QSize hint = login->sizeHint();
    login->setFocus();
    QVERIFY(login->hasFocus());
    QCOMPARE(edge(login), QColor("#4FC3F7"));
    QVERIFY(unfocused != QColor("#4FC3F7"));
    // A frame that made the button larger would shift the layout each time the focus moved.
    QCOMPARE(login->sizeHint(), hint);

    // The first empty field of each screen takes the keyboard when it is shown.
    w_->page_login->txt_ip->clear();
    w_->stack->setCurrentWidget(w_->page_signup);
    QVERIFY(w_->page_signup->s_mobile->hasFocus());
    w_->stack->setCurrentWidget(w_->page_login);
    QVERIFY(w_->page_login->txt_ip->hasFocus());
    w_->stack->setCurrentWidget(w_->page_risk);
    // This screen has no text to fill in, so its checkbox takes the keyboard.
    QVERIFY(w_->page_risk->chk_risk->hasFocus());
}

void TestAccountScreens::refresh_all_before_broker_login() {
    w_->stack->setCurrentWidget(w_->page_dash);
    w_->switch_tab("Position");
    QTest::mouseClick(w_->page_dash->btn_refresh_all, Qt::LeftButton);
    QCOMPARE(fx_->presenter->boxes.size(), 1);
    QCOMPARE(fx_->presenter->boxes[0].text, QString("Log in to your broker first"));
    // The refusal comes before any work: no poll may be left running behind the box.
    QVERIFY(!w_->portfolio_poll_running());
}

// Connect, log in, accept the disclosure, search and add a script, sort by LTP, select a row
// and buy it: keys only, from the first screen on.
void TestAccountScreens::a_session_by_the_keyboard_alone() {
    QApplication::setActiveWindow(w_.get());
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    // Keys go to whatever widget has the focus at that moment and never to a named one, so a
    // change in the focus order makes the test fail.
    const auto keys = [](const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
    };
    QCOMPARE(QApplication::focusWidget(), w_->page_login->txt_ip);
    keys("127.0.0.1:" + QString::number(server_->port()));
    key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w_->page_login->lbl_status->text(), QString("Connected"), 5000);
    // No key moved the focus here: once connected, the window puts it on the mobile field by
    // itself.
    QCOMPARE(QApplication::focusWidget(), w_->page_login->txt_mobile);
    keys("98765");
    key(Qt::Key_Tab);
    keys("pw");
    key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(
        server_->received_texts(),
        QStringList{R"({"type": "login", "mobile": "98765", "password": "pw"})"}, 5000);
    answer(R"({"type": "login_response", "status": "success", "name": "Asha"})");
    QCOMPARE(w_->stack->currentWidget(), w_->page_risk);
    key(Qt::Key_Space); // ticks the box
    key(Qt::Key_Return);
    QCOMPARE(w_->stack->currentWidget(), w_->page_dash);
    QVERIFY(w_->session_confirmed());

    // Investment, with the lists and the master in.
    w_->page_dash->switch_tab("Investment");
    // Filled by hand in place of a server reply. Code 1594 is in this list but not in the snapshot
    // below, so it is the script left to add.
    w_->master_script_list = {make_master_script("3045", "SBIN"),
                              make_master_script("1594", "INFY")};
    answer(R"({"script_data": [{"tab_name": "Script 1", "scripts": [
        {"SCRIPT CODE": "3045", "SCRIPT NAME": "SBIN", "EXCHANGE": "NSE", "LTP": 812.5},
        {"SCRIPT CODE": "500", "SCRIPT NAME": "RELIANCE", "EXCHANGE": "NSE", "LTP": 2450.1}]}]})");
    // Called directly, so that the table holds both rows at once.
    w_->update_ui_loop();
    QTableWidget* inv = w_->page_dash->tbl_inv;
    QCOMPARE(inv->rowCount(), 2);

    // The focus starts outside the search field, so Ctrl+F really has to move it there.
    w_->page_dash->nav_btns["Investment"]->setFocus();
    key(Qt::Key_F, Qt::ControlModifier);
    keys("inf");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // Cleared between the two Return keys: the first takes the suggestion, the second adds the
    // script. The one text counted below is therefore the request to add 1594.
    server_->clear_received();
    key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts().size(), 1, 5000);
    QVERIFY(server_->received_texts()[0].contains(R"("script_code": "1594")"));

    // Search, Add, strategy, filter, then the headers: LTP, highest first.
    for (int i = 0; i < 5; ++i)
        key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), inv->horizontalHeader());
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Right);
    // Highest first takes two presses. The prices are 812.5 and 2450.1, so the row with code 500
    // ends up on top.
    key(Qt::Key_Space);
    key(Qt::Key_Space);
    QCOMPARE(inv->item(0, 2)->text(), QString("RELIANCE"));
    key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), inv);
    key(Qt::Key_Space);
    // Says Yes to the one question that the buy key raises; with an empty script the presenter
    // would answer No.
    fx_->presenter->answers = {true};
    key(Qt::Key_F1);
    QCOMPARE(fx_->presenter->questions.size(), 1);
    // The question names the script that sorting brought to the top, so the order is for the row
    // the user sees selected and not for the first one in the snapshot.
    QVERIFY(fx_->presenter->questions[0].text.startsWith(
        "Place a MARKET BUY order?\n\nScript: RELIANCE (500)"));
}

// Supplies main(). The test object is gone before the shared configuration and application folders
// are removed, and the result of the run becomes the exit code. The include below is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
KOVA_WINDOW_TEST_MAIN(TestAccountScreens)
#include "tst_account_screens.moc"
