// A credential store that keeps the user waiting (a keyring to unlock or to create) must not
// hold up the dashboard: this program's one sealer is made on such a store.
#include "storage/log.h"
#include "storage/secret_vault.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"

#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace kova;

namespace {

// Answers nothing until the user has dealt with the prompt.
class PromptingStore : public SecretVault::CredentialStore {
public:
    SecretVault::StoreAnswer read(int) override {
        std::unique_lock<std::mutex> lock(mutex_);
        answered_.wait(lock, [this] { return done_; });
        return {SecretVault::StoreAnswer::not_found, {}, {}};
    }
    SecretVault::StoreAnswer write(const std::string&, int) override {
        return {SecretVault::StoreAnswer::ok, {}, {}};
    }
    void user_answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        answered_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
};

} // namespace

class TestKeyringWait : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dashboard_does_not_wait_for_the_keyring();

private:
    std::shared_ptr<PromptingStore> store_ = std::make_shared<PromptingStore>();
    QTemporaryDir config_;
};

void TestKeyringWait::initTestCase() {
    replace_default_secret_sealer_maker([store = store_, dir = config_.path()] {
        SecretVault::Options options;
        options.config_dir = dir;
        options.credential_store = store;
        return SecretVault(options).make_sealer();
    });
}

void TestKeyringWait::dashboard_does_not_wait_for_the_keyring() {
    test::WindowFixture fx;
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = fx.make_window();
    test::DashboardDriver drive(*w);
    // A record from an older file, in plain text: it needs the key only to be sealed again.
    QVERIFY2(drive.store_broker_record("98765", Json{{"broker", "ANGELONE"},
                                                     {"login", "C1"},
                                                     {"api_key_val", "KEY"},
                                                     {"access_token", "TOK"}}),
             qPrintable(drive.error()));
    QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server.port())),
             qPrintable(drive.error()));
    QVERIFY2(drive.log_in_with_answer("98765", test::DashboardDriver::accepted("98765")),
             qPrintable(drive.error()));

    LogCapture log;
    // Back at once, with the prompt still open: the dashboard shows and says what it waits for.
    QVERIFY2(drive.accept_disclosure(false), qPrintable(drive.error()));
    QLabel* note = w->page_dash->lbl_broker_note;
    QVERIFY(note->isVisible());
    QVERIFY(note->text().startsWith("Waiting for the system keyring"));
    QVERIFY(!w->page_dash->tbl_inv->isEnabled());
    QVERIFY(!w->session_confirmed());
    QVERIFY(w->broker_access().values.login_id.isEmpty());
    // The window goes on working meanwhile.
    w->page_dash->switch_tab("Investment");
    QCOMPARE(w->page_dash->current_tab(), QString("Investment"));

    store_->user_answers();
    QTRY_VERIFY_WITH_TIMEOUT(w->session_confirmed(), 5000);
    QVERIFY(note->isHidden());
    QVERIFY(w->page_dash->tbl_inv->isEnabled());
    QCOMPARE(w->broker_access().values.login_id, QString("C1"));
    QCOMPARE(w->page_dash->current_tab(), QString("Investment")); // not moved under the user
    QVERIFY(log.contains("CLIENT: Stored secrets are protected by a new key in the credential "
                         "store."));
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts().size(), 2, 5000); // audit, then sync
    QVERIFY(server.received_texts().last().contains(R"("type": "broker_login")"));
}

KOVA_WINDOW_TEST_MAIN(TestKeyringWait)
#include "tst_keyring_wait.moc"
