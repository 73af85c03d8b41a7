#pragma once

#include "market_model.h"
#include "script_catalog.h"
#include "storage/json_text.h"
#include "user_book.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QWebSocket;
class QWebSocketServer;

namespace kova::demo {

struct DemoOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 9001; // 0 picks a free one
    int tick_ms = 1000;  // one snapshot to every logged-in client per tick
    int flip_min_ms = 20000;
    int flip_max_ms = 90000;
    bool history = false;
    int history_every_ms = 30000;
    QString users_file = QStringLiteral("kova_demo_users.json");
    std::uint32_t seed = 0;       // 0: a different market every run
    int scripts_per_list = 0;     // 0: the usual lists; more: each list widened to this many rows
    UserBook::Hash password_hash; // null: the users file's own slow hash
};

// The server side of the client's protocol, on one machine: accounts, live signal
// snapshots, the script master, additions to the lists and, on request, history traffic.
class DemoServer : public QObject {
    Q_OBJECT
public:
    explicit DemoServer(DemoOptions options, QObject* parent = nullptr);
    ~DemoServer() override;

    bool listen();
    QString error_text() const;
    quint16 port() const;
    // Says goodbye to every client and stops listening.
    void close();

    const ScriptCatalog& catalog() const { return catalog_; }
    const MarketModel& market() const { return market_; }
    int logged_in_count() const;

signals:
    // After every tick's snapshots went out; `clients` is how many received one.
    void snapshots_sent(int clients);
    void history_answer_checked(bool well_formed, const QString& summary);

private:
    struct Client {
        int id = 0;
        std::string mobile; // empty until a successful login
        std::string broker;
        // While a password of the client's is hashed, its later messages wait here, so that
        // they are answered in the order they came.
        bool hashing = false;
        std::deque<Json> held;
    };
    using Clients = std::map<QWebSocket*, Client>;
    using AccountStep = std::function<void(QWebSocket*, Client&, const UserBook::Outcome&)>;

    void accept_pending();
    void on_text(QWebSocket* socket, const QString& text);
    void handle(QWebSocket* socket, Client& client, const Json& message);
    void dispatch(QWebSocket* socket, Client& client, const Json& message);
    // Runs `hash` off this thread, which sends every client's snapshots, then `finish` with its
    // outcome back here, and then the messages the client sent meanwhile.
    void hash_then(Client& client, std::function<UserBook::Outcome()> hash, AccountStep finish);
    void resume(int client_id, const UserBook::Outcome& outcome, const AccountStep& finish);
    Clients::iterator find_client(int id);
    void send(QWebSocket* socket, const Json& message, const std::string& summary = {});
    void tick();
    void send_history_work();

    void handle_signup(QWebSocket* socket, Client& client, const Json& m);
    void handle_login(QWebSocket* socket, Client& client, const Json& m);
    void finish_login(QWebSocket* socket, Client& client, const UserBook::Outcome& outcome);
    void handle_add_script(const Client& client, const Json& m);
    void handle_history_answer(const Client& client, const Json& m);

    std::string tag(const Client& client) const;
    Json snapshot_message() const;

    DemoOptions options_;
    ScriptCatalog catalog_;
    MarketModel market_;
    UserBook users_;
    Json master_items_;
    QWebSocketServer* server_;
    Clients clients_;
    QThreadPool hashing_;
    int next_client_id_ = 1;
    QTimer tick_timer_;
    QTimer history_timer_;
    std::int64_t next_row_index_ = 1;
    bool next_history_is_batch_ = false;
    std::size_t next_history_script_ = 0;
    std::map<std::int64_t, int> pending_rows_; // row index -> client id
};

} // namespace kova::demo
