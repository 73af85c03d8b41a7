// Walks every screen, page and dialog of the client against an in-process demo server and
// paper broker, and writes a PNG of each into the folder given as the argument.
#include "app/main_window.h"
#include "broker/portfolio_rows.h"
#include "broker/smart_connect.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/money_text.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/recording_presenter.h"
#include "tools/demo_server/demo_server.h"
#include "tools/demo_server/paper_broker.h"
#include "tools/event_wait.h"
#include "ui/account_screens.h"
#include "ui/broker_dialog.h"
#include "ui/dashboard_page.h"
#include "ui/modify_dialog.h"
#include "ui/notice_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace kova;

namespace {

using tools::wait_for;

// The condition never holds, so this lets the event loop run for the full time; timers, network
// answers and repaints go on meanwhile, which a plain sleep would stop.
void settle(int ms) {
    wait_for([] { return false; }, ms);
}

// Saves widgets as numbered pictures, so the files sort in the order of the walk: the first is
// "01_login.png". A new shot in the middle renumbers those after it. A picture that cannot be
// written is reported and still uses up its number, and the walk goes on.
class Shooter {
public:
    explicit Shooter(QString dir) : dir_(std::move(dir)) {}
    void shoot(QWidget* w, const QString& name) {
        // Gives pending layout and repaint events time to finish before the widget is drawn.
        settle(300);
        const QString path = QDir(dir_).filePath(
            QStringLiteral("%1_%2.png").arg(++count_, 2, 10, QLatin1Char('0')).arg(name));
        if (w->grab().save(path))
            std::printf("screenshots: %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    }

private:
    QString dir_;
    int count_ = 0;
};

void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    edit->insert(text);
}

// The row of the order with that id in a pending orders table, or -1.
int pending_row(QTableWidget* t, const QString& order_id) {
    // The id is read from the OrderRow stored in the first cell, not from a visible column. An
    // empty id matches nothing, so a failed order is not mistaken for a row without an id.
    for (int r = 0; !order_id.isEmpty() && r < t->rowCount(); ++r)
        if (t->item(r, 0) &&
            t->item(r, 0)->data(Qt::UserRole).value<OrderRow>().OrderId == order_id)
            return r;
    return -1;
}

// Accepts the -1 of pending_row() as "no row" and returns null, so the two calls can be nested.
// The buttons sit in a widget in the last column.
QPushButton* action_button(QTableWidget* t, int row, const char* text) {
    QWidget* cell = row < 0 ? nullptr : t->cellWidget(row, t->columnCount() - 1);
    if (!cell)
        return nullptr;
    for (QPushButton* b : cell->findChildren<QPushButton*>())
        if (b->text() == QLatin1String(text))
            return b;
    return nullptr;
}

// Places a buy limit at half the last price of the first script the paper broker knows, with
// the session the window holds; the order id, or empty.
QString place_pending_limit(const MainWindow& w, const demo::DemoServer& server) {
    const auto prices = server.market().prices();
    // Without an access token the broker login did not succeed, and there is no account to place
    // the order in.
    if (prices.empty() || w.broker_access().values.access_token.isEmpty())
        return QString();
    const demo::CatalogScript* script = server.catalog().find_code(prices.front().first);
    if (!script)
        return QString();
    // The window's own token puts the order into the same login id's book, so the window's next
    // read of its orders can show it.
    SmartConnect api(QString::fromLatin1(demo::kPaperApiKey),
                     w.broker_access().values.access_token);
    try {
        // The broker's name for an equity has the "-EQ" suffix that the catalog leaves out. The
        // price is half the last one, cut to two decimals: 519.55 * 50 is 25977.5, floored to
        // 25977, which gives 259.77. A buy limit that low waits instead of filling at once.
        const Json answer = api.placeOrder(Json{
            {"variety", "NORMAL"},
            {"tradingsymbol", script->exchange == "NSE" ? script->name + "-EQ" : script->name},
            {"symboltoken", script->code},
            {"transactiontype", "BUY"},
            {"exchange", script->exchange},
            {"ordertype", "LIMIT"},
            {"producttype", "DELIVERY"},
            {"duration", "DAY"},
            {"price",
             QString::number(std::floor(prices.front().second * 50) / 100, 'f', 2).toStdString()},
            {"quantity", "3"}});
        // A missing status counts as false, so only a clear success yields an id. A refusal and an
        // exception both end in the empty text below.
        if (answer.value("status", false) && answer.contains("data"))
            return QString::fromStdString(answer["data"].value("orderid", ""));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: limit order: %s\n", e.what());
    }
    return QString();
}

// A busy account as the Position page would show it at the default size: dozens of rows, long
// script names, amounts in lakhs and crores of both signs, and a few notices.
void show_busy_portfolio(MainWindow& w) {
    // A poll that finishes later would replace the made-up rows with the paper broker's. So the
    // timer stops first, and then a poll already under way gets up to ten seconds to end. The
    // timer is not started again here.
    w.pf_timer.stop();
    wait_for([&] { return !w.portfolio_poll_running(); }, 10000);
    w.resize(1280, 800);
    const QStringList names{"RELIANCE-EQ",
                            "HDFCBANK-EQ",
                            "TATAMOTORS-EQ",
                            "BAJAJ-AUTO-EQ",
                            "NIFTY26DEC2024-24500-PE",
                            "ICICIPRULI-EQ",
                            "BANKNIFTY26DEC2024-52500-CE",
                            "SBIN-EQ",
                            "ADANIPORTS-EQ"};
    PortfolioRows holdings, positions;
    PortfolioTotals totals;
    for (int i = 0; i < 36; ++i) {
        // Every third holding loses 3.8% and the others gain 4.3%. Row 0 has an average of 180.50,
        // a last price of about 173.64 and quantity 5, a loss of about 34.30.
        const double avg = 180.5 + i * 97.35, ltp = avg * (i % 3 ? 1.043 : 0.962);
        const double qty = 5 + (i * 37) % 900;
        const double pl = (ltp - avg) * qty;
        holdings.push_back({names[i % names.size()], "", QString::number(qty),
                            QString::number(avg, 'f', 2), QString::number(ltp, 'f', 2),
                            format_rupees(pl), pl});
        totals.holdings_pl += pl;
        // Signs alternate and amounts grow: 2345.50, then -4056.75, and so on. The 36 rows make 18
        // pairs of -1711.25 each, so the day's total is -30802.50.
        const double net_pl = (i % 2 ? -1 : 1) * (2345.5 + i * 1711.25);
        // The names are shifted by four against the holdings, so the two tables do not list the
        // same script in the same row.
        positions.push_back({names[(i + 4) % names.size()], i % 2 ? "SELL" : "BUY",
                             QString::number(25 * (1 + i % 8)), QString::number(avg, 'f', 2),
                             QString::number(ltp, 'f', 2), format_rupees(net_pl), net_pl});
        // The totals are summed from the rows themselves, so the figures above the tables agree
        // with them.
        totals.day_pl += net_pl;
    }
    OrderRows pending, finished;
    const char* outcomes[] = {"COMPLETE", "COMPLETE", "REJECTED", "CANCELLED"};
    for (int i = 0; i < 40; ++i) {
        // Each row is 431 seconds older than the one before: 15:29:50, 15:22:39 and so on down to
        // 10:49:41, newest first and within one day.
        const QString time = QTime(15, 29, 50).addSecs(-i * 431).toString("HH:mm:ss");
        OrderRow o{time,
                   names[(i * 5) % names.size()],
                   i % 3 ? "BUY" : "SELL",
                   QString::number(1 + (i * 13) % 500),
                   QString::number(1520.4 + i * 211.15, 'f', 2),
                   i % 6 ? "OPEN" : "TRIGGER PENDING",
                   QString::number(260100000000000LL + i),
                   "2885",
                   "NSE",
                   "DELIVERY"};
        // Pending gets its copy before the status is overwritten, so one order row serves both
        // tables. The last of every four finished rows is cancelled, the one before it rejected
        // and shown without a price.
        pending.push_back(o);
        o.Status = outcomes[i % 4];
        o.Price = o.Status == "REJECTED" ? QStringLiteral("Market") : o.Price;
        finished.push_back(o);
    }
    w.portfolio().show_funds(QStringLiteral("1234567.89"), QStringLiteral("345678.90"));
    // The rows go out through the portfolio's own signals, so whatever listens for a finished read
    // fills the page.
    emit w.portfolio().holdings_read(holdings);
    emit w.portfolio().pending_read(pending);
    emit w.portfolio().finished_read(finished);
    emit w.portfolio().positions_read(positions);
    emit w.portfolio().totals_read(totals);
    w.post_notice(NoticeKind::Success,
                  QStringLiteral("BUY 10 RELIANCE-EQ (DELIVERY) at market: placed, order "
                                 "260100000000107"));
    w.post_notice(
        NoticeKind::Failure,
        QStringLiteral("SELL 1 SBIN-EQ (DELIVERY) at market refused: Insufficient funds"));
    w.post_notice(NoticeKind::Success,
                  QStringLiteral("BUY 25 BANKNIFTY26DEC2024-52500-CE (CARRYFORWARD) at market: "
                                 "placed, order 260100000000112"));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The exit code is 2 for wrong usage, 1 when the folder, a server or a needed login step
    // fails, and 0 when the walk reaches its end, even if single pictures or waits failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kova-screenshots FOLDER\n");
        return 2;
    }
    // Made absolute before the working folder changes below; a relative path would otherwise end
    // up in the throw-away folder and vanish with it.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(out));
        return 1;
    }
    // Everything the client and the demo write stays in a throw-away folder.
    QTemporaryDir work;
    // Set before the settings are first read and before the servers and the window exist. The
    // folder is declared ahead of them, so it is removed only after they are destroyed.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.path()));
    QDir::setCurrent(work.path());

    demo::DemoOptions options;
    // Port 0 avoids a clash with a demo already running; the client is given the real port from
    // server.port() later.
    options.port = 0;
    options.tick_ms = 250;
    options.flip_min_ms = 3000;
    options.flip_max_ms = 6000;
    options.seed = 11;
    options.scripts_per_list = 45; // dozens of rows, options with long names among them
    options.users_file = QDir(work.path()).filePath(QStringLiteral("demo_users.json"));
    demo::DemoServer server(options);
    if (!server.listen())
        return 1;
    demo::PaperOptions paper_options;
    paper_options.port = 0;
    // Both sides work from one catalog, so the codes in the market's prices are codes the paper
    // broker knows.
    demo::PaperBroker paper(server.catalog(), paper_options);
    if (!paper.start())
        return 1;
    // Hands over the current prices at once, so the paper broker has them before the first
    // snapshot; from then on each snapshot passes on the new ones.
    paper.update_prices(server.market().prices());
    QObject::connect(&server, &demo::DemoServer::snapshots_sent, &app,
                     [&] { paper.update_prices(server.market().prices()); });
    AppSettings settings = AppSettings::current();
    // The roots are known only after start(), because the port is picked there, and they have to
    // be in place before the window is built.
    settings.angelone_api_root = paper.root();
    settings.sharekhan_api_root = paper.root();
    AppSettings::replace_current(settings);

    Shooter shots(out);
    MainWindow::Options window_options;
    // Answers the window's questions from a list, so that none waits for a person. Each answer has
    // to be pushed before the click that asks.
    auto presenter = std::make_shared<test::RecordingPresenter>();
    window_options.presenter = presenter;
    MainWindow w(window_options);
    w.resize(1280, 800);
    w.show();

    shots.shoot(&w, QStringLiteral("login"));
    test::DashboardDriver drive(w);
    // Prints why the driver's last step failed and gives the exit code, so a step can end the run
    // with "return fail()".
    const auto fail = [&drive] {
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(drive.error()));
        return 1;
    };
    if (!drive.connect("127.0.0.1:" + QString::number(server.port())))
        return fail();
    // The keyboard's frame on the button it is on.
    QApplication::setActiveWindow(&w);
    w.page_login->btn_login->setFocus();
    shots.shoot(&w, QStringLiteral("login_connected"));

    // A second user who trades on Sharekhan, for that broker's dialog.
    w.page_login->btn_signup_link->click();
    type(w.page_signup->s_mobile, QStringLiteral("9000000002"));
    type(w.page_signup->s_name, QStringLiteral("Sharekhan Trader"));
    // Matched by contained text, so the entry may carry more than this word.
    w.page_signup->s_broker->setCurrentIndex(
        w.page_signup->s_broker->findText(QStringLiteral("SHAREKHAN"), Qt::MatchContains));
    type(w.page_signup->s_pass, QStringLiteral("demo456"));
    shots.shoot(&w, QStringLiteral("signup"));
    w.page_signup->btn_register->click();
    // The result is not checked: if the sign-up failed, the login just below fails and ends the
    // run.
    wait_for([&] { return w.stack->currentWidget() == w.page_login; }, 5000);

    if (!drive.open_dashboard(QString(), QStringLiteral("9000000002"), QStringLiteral("demo456")))
        return fail();
    w.page_dash->btn_broker_login->click();
    if (BrokerDialog* d = w.broker_access().dialog) {
        d->set_url_opener([](const QUrl&) { return true; });
        shots.shoot(d, QStringLiteral("broker_login_sharekhan"));
        d->close();
        // processEvents() alone never runs a deferred delete.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    presenter->answers.push_back(true); // "yes" to the logout question
    w.page_dash->btn_logout->click();
    wait_for([&] { return w.stack->currentWidget() == w.page_login; }, 5000);

    // Logs in only as far as the risk page, which is to be photographed; accept_disclosure() then
    // does the rest of the way. This account belongs to the other broker, so the broker dialog
    // opened next is a different one.
    if (!drive.log_in(QString::fromLatin1(demo::kDemoMobile),
                      QString::fromLatin1(demo::kDemoPassword)))
        return fail();
    w.page_risk->chk_risk->setChecked(true);
    w.page_risk->btn_risk_proceed->setFocus();
    shots.shoot(&w, QStringLiteral("risk"));
    if (!drive.accept_disclosure())
        return fail();

    w.page_dash->btn_broker_login->click();
    if (BrokerDialog* d = w.broker_access().dialog) {
        type(d->txt_login, QString::fromLatin1(demo::kPaperLoginId));
        type(d->txt_password, QString::fromLatin1(demo::kPaperPassword));
        type(d->txt_api_key, QString::fromLatin1(demo::kPaperApiKey));
        // The field exists only in some forms of the dialog, so it may be null.
        if (d->txt_totp)
            type(d->txt_totp, QString::fromLatin1(demo::kPaperTotpSecret));
        shots.shoot(d, QStringLiteral("broker_login_angel_one"));
        d->btn_connect->click();
        // A successful login closes the dialog, and its pointer clears once the deferred delete
        // has run, which each round triggers. After five seconds the walk goes on regardless, and
        // place_pending_limit() then finds no token.
        wait_for(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !w.broker_access().dialog;
            },
            5000);
    }

    // One script on automatic, so an order reaches the paper broker before the Position page.
    w.page_dash->nav_btns.value(QStringLiteral("Investment"))->click();
    QTableWidget* inv = w.page_dash->tbl_inv;
    wait_for([&] { return inv->rowCount() > 0; }, 5000);
    // Looks for the first row whose signal is BUY or SELL and presses its button; a row with
    // another signal would send no order yet. If no row qualifies, the wait below simply runs out.
    for (int r = 0; r < inv->rowCount(); ++r) {
        const QString s = inv->item(r, 4) ? inv->item(r, 4)->text() : QString();
        auto* button = qobject_cast<QPushButton*>(inv->cellWidget(r, 10));
        if ((s == QLatin1String("BUY") || s == QLatin1String("SELL")) && button) {
            button->click();
            break;
        }
    }
    // Watches what reached the paper broker over HTTP, not what the window shows, so the order is
    // known to have been sent when the walk moves on.
    wait_for(
        [&] {
            return !paper.http().requests_to("POST", test::FakeBroker::angel_place_order).empty();
        },
        20000);
    // A buy limit far below the market, as a second terminal of the account would leave it: it
    // waits in the pending table, where the modify dialog is opened from.
    const QString order_id = place_pending_limit(w, server);
    if (order_id.isEmpty())
        std::fprintf(stderr, "screenshots: the paper broker took no limit order\n");
    for (const QString& page : DashboardPage::page_names()) {
        if (QPushButton* b = w.page_dash->nav_btns.value(page))
            b->click();
        // The Position page gets longer because its tables are filled from the broker's answers.
        settle(page == QLatin1String("Position") ? 3000 : 1000);
        shots.shoot(&w, QStringLiteral("dashboard_") + page.toLower().replace(' ', '_'));
    }
    w.page_dash->nav_btns.value(QStringLiteral("Position"))->click();
    QTableWidget* pend = w.page_dash->tbl_pend;
    // The order appears only after the window has read its orders again. With an empty id this
    // waits the full ten seconds, and the message below follows.
    wait_for([&] { return pending_row(pend, order_id) >= 0; }, 10000);
    if (QPushButton* modify = action_button(pend, pending_row(pend, order_id), "M")) {
        modify->click();
        // This works because the dialog opens without blocking: with an event loop of its own,
        // click() would not return until it was closed. reject() leaves the order as it was.
        if (auto* dialog = w.findChild<ModifyDialog*>()) {
            shots.shoot(dialog, QStringLiteral("modify_order"));
            dialog->reject();
        }
    } else {
        std::fprintf(stderr, "screenshots: no pending order to modify\n");
    }
    // Comes after the shots of the real orders, since it stops polling and overwrites the tables.
    show_busy_portfolio(w);
    shots.shoot(&w, QStringLiteral("position_busy"));
    // Notices 0 and 3 are refusals and the other four successes: the first reads BUY 5 and
    // refused, the second SELL 10 and placed.
    for (int i = 0; i < 6; ++i)
        w.post_notice(i % 3 ? NoticeKind::Success : NoticeKind::Failure,
                      QStringLiteral("%1 %2 TATAMOTORS-EQ (DELIVERY) at market: %3")
                          .arg(i % 2 ? "SELL" : "BUY")
                          .arg(5 * (i + 1))
                          .arg(i % 3 ? QStringLiteral("placed, order 2601000000002%1").arg(i)
                                     : QStringLiteral("refused: RMS margin exceeds")));
    w.page_dash->notice_panel->btn_more->click();
    shots.shoot(&w, QStringLiteral("notices_expanded"));
    // Folds the panel again, so the later pictures show it at its normal size.
    w.page_dash->notice_panel->btn_more->click();
    // The signal pages as a trader works them: sorted by LTP, a row selected, the suggestions
    // of a search open; then the window narrowed below what the columns need, scrolled right.
    w.page_dash->nav_btns.value(QStringLiteral("Investment"))->click();
    const SignalPageControls& inv_page = w.page_dash->inv_controls;
    inv_page.btn_db->click();
    // The suggestions and the search for a missing script below both need the script master, which
    // arrives some time after the click.
    wait_for([&] { return !w.master_script_list.empty(); }, 10000);
    emit inv->horizontalHeader()->sectionClicked(3);
    // Selected after the sort, so it is the third row of the sorted list.
    inv->selectRow(2);
    inv_page.txt_search->setFocus();
    // Sent as key presses, as a person would type; type() changes the text without any key event.
    QTest::keyClicks(inv_page.txt_search, QStringLiteral("ba"));
    QTest::keyClick(inv_page.txt_search, Qt::Key_Down);
    QTest::keyClick(inv_page.txt_search, Qt::Key_Down);
    settle(500);
    shots.shoot(&w, QStringLiteral("investment_sorted_search"));
    // A script the list does not hold yet, picked and added by the keyboard.
    QString missing;
    for (const MasterScript& m : w.master_script_list) {
        // An exact match is needed: "LT" is contained in several longer names and would wrongly
        // seem to be in the list already.
        if (inv->findItems(m.ScripName, Qt::MatchExactly).isEmpty()) {
            missing = m.ScripName;
            break;
        }
    }
    type(inv_page.txt_search, missing);
    QTest::keyClick(inv_page.txt_search, Qt::Key_Down);
    QTest::keyClick(inv_page.txt_search, Qt::Key_Return); // takes the suggestion
    // Lets the first Return take full effect, so the second one acts on the search field and not
    // on the suggestions.
    settle(100);
    QTest::keyClick(inv_page.txt_search, Qt::Key_Return); // adds it
    wait_for([&] { return inv_page.lbl_feedback->text().startsWith(QLatin1String("Added")); },
             5000);
    shots.shoot(&w, QStringLiteral("investment_added"));
    w.page_dash->nav_btns.value(QStringLiteral("Intraday"))->click();
    w.page_dash->cb_intra->setCurrentText(QStringLiteral("DIR3"));
    settle(1000);
    shots.shoot(&w, QStringLiteral("intraday_dir3"));
    type(w.page_dash->intra_controls.txt_filter, QStringLiteral("bank"));
    // Gives the table time to apply the filter before the picture.
    settle(700);
    shots.shoot(&w, QStringLiteral("intraday_filtered"));
    // Cleared again, so the narrow window is shown with the whole list.
    w.page_dash->intra_controls.txt_filter->clear();
    // The window's minimum size would otherwise stop it from shrinking to 900; it is put back
    // after the shot.
    w.setMinimumSize(0, 0);
    w.resize(900, 800);
    // The scroll range follows the new width only after the layout has run, so reading maximum()
    // earlier could give the old range.
    settle(500);
    QTableWidget* intra = w.page_dash->tbl_intra;
    intra->horizontalScrollBar()->setValue(intra->horizontalScrollBar()->maximum());
    shots.shoot(&w, QStringLiteral("intraday_narrow_scrolled"));
    w.setMinimumSize(MainWindow::minimum_window_size());
    w.resize(1280, 800);

    // The link drops: the banner, and the prices dimmed.
    w.page_dash->nav_btns.value(QStringLiteral("Investment"))->click();
    // Only the market link drops; the paper broker keeps running. This comes last, because the
    // steps before it need live prices.
    server.close();
    wait_for([&] { return w.page_dash->lbl_link_banner->isVisible(); }, 10000);
    shots.shoot(&w, QStringLiteral("investment_disconnected"));

    presenter->answers.push_back(true); // "yes" to the exit question
    w.close();
    server.close();
    return 0;
}
