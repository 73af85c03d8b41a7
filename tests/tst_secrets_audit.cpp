#include "app/main_window.h"
#include "storage/app_settings.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/paper_beside.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "tools/demo_server/demo_server.h"
#include "tools/demo_server/paper_broker.h"
#include "ui/broker_dialog.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kova;

namespace {

// Values no generated price, code or id can contain by chance; each has characters that
// percent-encoding changes.
const char* const kLoginMobile = "9876501234";
const char* const kLoginPassword = "Login#Pass word&71x";
const char* const kBrokerPassword = "Br0ker!Pin/5521z";
const char* const kApiKey = "ak+7f3e9c1d2b8a4e6f=";
const char* const kTotpSecret = "OBQXAZLSFVSGK3LPFVZWKY3SMV2C2MJS";
const char* const kSecretKey = "audit-sharekhan-secret-key-32by!";

struct Secret {
    QString what;
    QByteArray value;
};

struct Form {
    QString encoding;
    QByteArray text;
};

// The forms a secret takes in the common encodings. Base64 is also taken at the two other
// byte alignments, without its edge groups, so a secret inside a larger encoded text is found.
QList<Form> forms_of(const QByteArray& secret) {
    QList<Form> forms{
        {"plain", secret},
        {"percent-encoded", QUrl::toPercentEncoding(QString::fromUtf8(secret))},
        {"form-encoded", QUrl::toPercentEncoding(QString::fromUtf8(secret), " ").replace(' ', '+')},
        {"hex", secret.toHex()},
        {"upper-case hex", secret.toHex().toUpper()}};
    const struct {
        const char* name;
        QByteArray::Base64Options options;
    } alphabets[] = {{"Base64", QByteArray::Base64Encoding},
                     {"URL-safe Base64", QByteArray::Base64UrlEncoding}};
    for (const auto& a : alphabets) {
        forms.append({a.name, secret.toBase64(a.options)});
        forms.append({QString(a.name) + " without padding",
                      secret.toBase64(a.options | QByteArray::OmitTrailingEquals)});
        for (int shift : {1, 2}) {
            const QByteArray encoded = (QByteArray(shift, '\0') + secret)
                                           .toBase64(a.options | QByteArray::OmitTrailingEquals);
            forms.append({QString("%1 at offset %2").arg(a.name).arg(shift),
                          encoded.mid(4, encoded.size() - 8)});
        }
    }
    // Only forms that differ from the plain text say something new, and none may be so short
    // that it matches by chance.
    QList<Form> distinct;
    for (const Form& f : forms) {
        bool seen = false;
        for (const Form& d : distinct)
            seen = seen || d.text == f.text;
        if (!seen && f.text.size() >= 8)
            distinct.append(f);
    }
    return distinct;
}

// Sends this process's standard output and error into a file while it lives; the log lines,
// Qt's own messages and anything a library prints all land there.
class OutputCapture {
public:
    explicit OutputCapture(const QString& path) : path_(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd_ < 0)
            return;
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        ::dup2(fd_, 1);
        ::dup2(fd_, 2);
    }
    // Still capturing here means the test failed on the way: its message went into the file.
    ~OutputCapture() {
        if (fd_ < 0)
            return;
        restore();
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray tail = f.readAll().right(4000);
            std::fprintf(stderr, "Last output while captured:\n%s\n", tail.constData());
        }
    }
    bool ok() const { return fd_ >= 0; }
    void restore() {
        if (fd_ < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        ::close(fd_);
        fd_ = -1;
    }

private:
    QString path_;
    int fd_ = -1;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a browser does with the broker's login page the client opened: posts the login form
// and returns the address the broker sends it on to, which carries the request token.
QString log_in_at_the_login_page(const QUrl& page, const QString& login_id,
                                 const QString& password) {
    const QUrlQuery page_query(page);
    const auto field = [](const char* name, const QString& value) {
        return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    };
    const QByteArray form =
        field("api_key", page_query.queryItemValue("api_key", QUrl::FullyDecoded)) + '&' +
        field("state", page_query.queryItemValue("state", QUrl::FullyDecoded)) + '&' +
        field("login_id", login_id) + '&' + field("password", password);
    QNetworkAccessManager net;
    QNetworkRequest request(page.adjusted(QUrl::RemoveQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = net.post(request, form);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QString location = QString::fromLatin1(reply->rawHeader("Location"));
    reply->deleteLater();
    return location.isEmpty() ? QString() : page.resolved(QUrl(location)).toString();
}

} // namespace

// A whole session with known secrets, then a search for them in everything the client left
// behind: every file it wrote and everything it printed or showed.
class TestSecretsAudit : public QObject {
    Q_OBJECT
private slots:
    void no_secret_is_left_in_the_clear_data();
    void no_secret_is_left_in_the_clear();
};

void TestSecretsAudit::no_secret_is_left_in_the_clear_data() {
    QTest::addColumn<QString>("broker");
    QTest::newRow("Angel One") << "ANGELONE";
    QTest::newRow("Sharekhan") << "SHAREKHAN";
}

void TestSecretsAudit::no_secret_is_left_in_the_clear() {
    QFETCH(QString, broker);
    const bool angel = broker == "ANGELONE";
    // Every place the client may write to lives under one root: the working directory and
    // temporary files (TMPDIR), the configuration with the key file, caches, HOME.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const char* sub : {"tmp", "home", "config", "cache", "data"})
        QVERIFY(QDir(root.path()).mkpath(sub));
    const auto under_root = [&root](const char* sub) {
        return QFile::encodeName(QDir(root.path()).filePath(sub));
    };
    qputenv("TMPDIR", under_root("tmp"));
    qputenv("HOME", under_root("home"));
    qputenv("XDG_CACHE_HOME", under_root("cache"));
    qputenv("XDG_DATA_HOME", under_root("data"));
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);

    QList<Secret> secrets{{"login password", kLoginPassword},
                          {"broker password", kBrokerPassword},
                          {"API key", kApiKey},
                          {"TOTP secret", kTotpSecret},
                          {"Sharekhan secret key", kSecretKey}};
    QByteArray shown; // every box and notice the user saw
    const QString output_path = QDir(root.path()).filePath("output.txt");
    {
        // Still open while the files are searched, so the working directory is still there.
        OutputCapture output(output_path);
        QVERIFY(output.ok());
        test::WindowFixture fx;
        qputenv("XDG_CONFIG_HOME", under_root("config"));

        demo::DemoOptions options;
        options.port = 0;
        options.tick_ms = 100;
        options.flip_min_ms = 1500;
        options.flip_max_ms = 2500;
        options.seed = 11;
        options.users_file = QDir(root.path()).filePath("demo_users.json");
        {
            demo::UserBook book(options.users_file);
            QVERIFY(book.sign_up(kLoginMobile, "Audit Trader", to_std(broker), kLoginPassword).ok);
        }
        demo::DemoServer server(options);
        QVERIFY(server.listen());
        demo::PaperOptions paper_options;
        paper_options.port = 0;
        paper_options.password = kBrokerPassword;
        paper_options.api_key = kApiKey;
        paper_options.totp_secret = kTotpSecret;
        paper_options.secret_key = kSecretKey;
        demo::PaperBroker paper(server.catalog(), paper_options);
        QVERIFY(paper.start());
        test::follow_demo_prices(server, paper, this);
        const test::BrokerRootsAt roots(paper.root());

        auto w = fx.make_window();
        test::DashboardDriver drive(*w);
        QVERIFY2(drive.open_dashboard("127.0.0.1:" + QString::number(server.port()), kLoginMobile,
                                      kLoginPassword),
                 qPrintable(drive.error()));

        QTest::mouseClick(w->page_dash->btn_broker_login, Qt::LeftButton);
        QPointer<BrokerDialog> dialog = w->broker_access().dialog;
        QVERIFY(dialog);
        QTest::keyClicks(dialog->txt_login, "AUDIT7");
        QTest::keyClicks(dialog->txt_password, kBrokerPassword);
        QTest::keyClicks(dialog->txt_api_key, kApiKey);
        if (angel) {
            QVERIFY(dialog->txt_totp);
            QTest::keyClicks(dialog->txt_totp, kTotpSecret);
        } else {
            // The browser login: the page the client opens, the form, the address it lands on.
            QVERIFY(dialog->txt_secret && dialog->btn_get_token && dialog->txt_request_token);
            QTest::keyClicks(dialog->txt_secret, kSecretKey);
            QUrl opened;
            dialog->set_url_opener([&opened](const QUrl& url) {
                opened = url;
                return true;
            });
            QTest::mouseClick(dialog->btn_get_token, Qt::LeftButton);
            QVERIFY(opened.isValid());
            const QString landing = log_in_at_the_login_page(opened, "AUDIT7", kBrokerPassword);
            QVERIFY2(landing.contains("request_token="), qPrintable(landing));
            QTest::keyClicks(dialog->txt_request_token, landing);
        }
        QTest::mouseClick(dialog->btn_connect, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!fx.presenter->boxes.isEmpty(), 10000);
        QCOMPARE(fx.presenter->boxes.back().text, QString("Broker Connected & Saved!"));

        // An automatic order and the polls after it carry the session token.
        QTest::mouseClick(w->page_dash->nav_btns.value("Investment"), Qt::LeftButton);
        QTableWidget* inv = w->page_dash->tbl_inv;
        QTRY_VERIFY_WITH_TIMEOUT(inv->rowCount() >= 25, 10000);
        int row = -1;
        for (int r = 0; r < inv->rowCount() && row < 0; ++r)
            if (inv->item(r, 4)->text() == "BUY" || inv->item(r, 4)->text() == "SELL")
                row = r;
        QVERIFY(row >= 0);
        const int notices_before = test::WindowFixture::notices(*w).size();
        QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(row, 10)), Qt::LeftButton);
        const std::string& order_path =
            angel ? test::FakeBroker::angel_place_order : test::FakeBroker::sharekhan_orders;
        QTRY_VERIFY_WITH_TIMEOUT(!paper.http().requests_to("POST", order_path).empty(), 30000);
        // The paper broker's answer reached the user, as a notice.
        QTRY_VERIFY_WITH_TIMEOUT(test::WindowFixture::notices(*w).size() > notices_before, 10000);
        QVERIFY(test::WindowFixture::notices(*w)[0].contains(": placed, order "));
        const auto order = paper.http().requests_to("POST", order_path)[0];
        std::string token = order.header(angel ? "Authorization" : "access-token");
        if (angel) {
            QVERIFY2(token.rfind("Bearer ", 0) == 0, token.c_str());
            token = token.substr(7);
        }
        QVERIFY2(token.size() >= 16, token.c_str());
        secrets.append({"session token", QByteArray::fromStdString(token)});

        // Logging out and closing write whatever is still pending.
        QTest::mouseClick(w->page_dash->btn_logout, Qt::LeftButton);
        shown += test::WindowFixture::notices(*w).join('\n').toUtf8();
        w.reset();
        for (const auto& b : fx.presenter->boxes + fx.presenter->questions + fx.presenter->notices)
            shown += (b.title + '\n' + b.text + '\n' + b.informative + '\n').toUtf8();
        output.restore();

        // What to search: everything under the root, and whatever appeared in the program's
        // application directory since it started.
        QStringList files;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        for (const QFileInfo& info : QDir(kova::application_dir()).entryInfoList(QDir::Files))
            if (info.fileName().startsWith("kova_") && info.lastModified() >= started)
                files << info.filePath();
        QVERIFY(files.contains(output_path));
        QVERIFY2(files.size() > 3, qPrintable(files.join('\n'))); // data, settings, loader at least

        QStringList hits;
        const auto search = [&](const QString& where, const QByteArray& text) {
            for (const Secret& s : secrets)
                for (const Form& f : forms_of(s.value))
                    if (text.contains(f.text))
                        hits << QString("%1 (%2) in %3").arg(s.what, f.encoding, where);
        };
        for (const QString& path : files)
            search(QDir(root.path()).relativeFilePath(path), read_all(path));
        search("the boxes shown", shown);
        // The search must be able to find what is there: the output saw the order go out, and
        // the data file names the broker login id.
        QVERIFY(read_all(output_path).contains("PAPER: Order "));
        const QString data_file = QString("kova_data_%1.json").arg(kLoginMobile);
        const auto data = std::find_if(files.begin(), files.end(),
                                       [&](const QString& f) { return f.endsWith(data_file); });
        QVERIFY2(data != files.end(), qPrintable(files.join('\n')));
        QVERIFY(read_all(*data).contains("AUDIT7"));
        QVERIFY2(hits.isEmpty(), qPrintable(hits.join('\n')));
    } // the fixture's working directory goes with it
}

KOVA_WINDOW_TEST_MAIN(TestSecretsAudit)
#include "tst_secrets_audit.moc"
