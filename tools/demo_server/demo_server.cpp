/*
 * Serves a demo trading back end over WebSocket: accounts, market lists sent on a timer and, when
 * enabled, requests for price history. A text message passes from on_text through handle to
 * dispatch, which picks the handler by its type. Passwords are hashed on a thread pool; hash_then
 * starts the job and resume takes the result back on the server's own thread, while later messages
 * of that client wait. The connection table is used on that thread alone, and jobs know a client
 * by its id. A client gets timed traffic once a login has filled in its mobile.
 */
#include "demo_server.h"

#include "history_traffic.h"
#include "log_mask.h"
#include "storage/log.h"
#include "storage/queue_handoff.h"

#include <QPointer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <optional>
#include <random>

namespace kova::demo {

namespace {

// Zero asks for a random seed; another value is used as it is, so the random sequence can be
// repeated.
std::uint32_t resolve_seed(std::uint32_t seed) {
    return seed != 0 ? seed : std::random_device{}();
}

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    // Text made only of blanks has no first character to keep, and npos must not reach substr.
    if (begin == std::string::npos)
        return {};
    // For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// std::toupper is undefined for negative values, which a plain char can hold for bytes outside
// ASCII; hence the unsigned char parameter.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// A member as text: missing or null is empty, a number or a truth value its JSON text.
// Objects and lists are the wrong type: nullopt.
std::optional<std::string> field_text(const Json& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || it->is_null())
        return std::string();
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_structured())
        return std::nullopt;
    // A mobile sent as the number 9123456780 ends up the same as one sent as a string.
    return to_wire_text(*it);
}

// Snapshots go out every second; their log line names the lists instead of every row.
std::string snapshot_summary(const Json& snapshot) {
    std::string summary = "SCRIPT_DATA:";
    for (const Json& tab : snapshot.at("script_data"))
        summary += " " + tab.at("tab_name").get<std::string>() + " " +
                   std::to_string(tab.at("scripts").size()) + " rows,";
    // Takes off the comma after the last list. With no lists it takes the colon, so the string is
    // never empty here.
    summary.pop_back();
    return summary;
}

// The common shape of a reply; a caller may add members, as finish_login does for the user's
// details.
Json answer(const char* type, bool ok, const std::string& message) {
    Json m = Json::object();
    m["type"] = type;
    m["status"] = ok ? "success" : "error";
    m["message"] = message;
    return m;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order written here.
// options_ and catalog_ therefore have to be declared before the members built from them.
DemoServer::DemoServer(DemoOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      market_(catalog_, {options_.flip_min_ms, options_.flip_max_ms, resolve_seed(options_.seed),
                         options_.scripts_per_list}),
      users_(options_.users_file, UserBook::kDefaultIterations, options_.password_hash),
      master_items_(catalog_.master_items()),
      server_(new QWebSocketServer(QStringLiteral("kova-demo-server"),
                                   QWebSocketServer::NonSecureMode, this)) {
    // A core stays free for the snapshots however many logins arrive at once.
    hashing_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    connect(server_, &QWebSocketServer::newConnection, this, &DemoServer::accept_pending);
    // The timers are only connected here; listen() starts them once the port is open.
    connect(&tick_timer_, &QTimer::timeout, this, &DemoServer::tick);
    connect(&history_timer_, &QTimer::timeout, this, &DemoServer::send_history_work);
}

// The order matters: first no new work, then no running hash, then no signals from the sockets.
// Each step removes something that could still reach a member about to be destroyed.
DemoServer::~DemoServer() {
    close();
    // A hash in flight reads the users book; its answer, posted to this object, is dropped.
    hashing_.clear();
    // clear() drops the jobs that have not started; those already running hold a pointer to this
    // object and have to be waited for.
    hashing_.waitForDone();
    // The sockets are children and die after this body; they must not call back.
    for (auto& [socket, client] : clients_)
        socket->disconnect(this);
    server_->disconnect(this);
}

// Returns false without starting a timer when the address or port cannot be taken; error_text()
// then has the reason.
bool DemoServer::listen() {
    if (!server_->listen(options_.address, options_.port)) {
        log_line("DEMO: Cannot listen on " + options_.address.toString() + ":" +
                 QString::number(options_.port) + ": " + server_->errorString());
        return false;
    }
    // Logs port() and not the option, because port 0 lets the system choose one.
    log_line("DEMO: Listening on ws://" + options_.address.toString() + ":" +
             QString::number(port()) + "; demo account " + kDemoMobile +
             " (password in the README)");
    // A QTimer with interval 0 fires on every pass of the event loop, so at least 1 ms is used.
    tick_timer_.start(std::max(1, options_.tick_ms));
    if (options_.history) {
        history_timer_.start(std::max(1, options_.history_every_ms));
        log_line("DEMO: History traffic every " + QString::number(options_.history_every_ms) +
                 " ms");
    }
    return true;
}

QString DemoServer::error_text() const {
    return server_->errorString();
}

quint16 DemoServer::port() const {
    return server_->serverPort();
}

// Can be called again, as the destructor does after an explicit close: the timers are then already
// stopped and the log line is written only if the server was listening.
void DemoServer::close() {
    tick_timer_.stop();
    history_timer_.stop();
    // Closing may report the disconnection at once, which edits clients_.
    std::vector<QPointer<QWebSocket>> sockets;
    // QPointer turns null when its socket is deleted, so the copied list stays usable while
    // connections end.
    for (const auto& entry : clients_)
        sockets.emplace_back(entry.first);
    for (const QPointer<QWebSocket>& socket : sockets) {
        if (!socket)
            continue;
        socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                      QStringLiteral("Demo server stopping"));
        // close() can run handlers, so the pointer is tested again. The flush pushes the closing
        // frame out now, as the event loop may not run again before the sockets are destroyed.
        if (socket)
            socket->flush();
    }
    if (server_->isListening()) {
        server_->close();
        log_line(std::string("DEMO: Stopped."));
    }
}

// A client counts as logged in once finish_login has given it a mobile.
int DemoServer::logged_in_count() const {
    return int(std::count_if(clients_.begin(), clients_.end(),
                             [](const auto& c) { return !c.second.mobile.empty(); }));
}

std::string DemoServer::tag(const Client& client) const {
    return "[" + std::to_string(client.id) + "]";
}

void DemoServer::accept_pending() {
    // Several connections may be waiting when the signal arrives, so the queue is emptied.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        // The server object owns a pending socket at first; this makes the socket a child of
        // DemoServer.
        socket->setParent(this);
        // A client sends short requests and history answers of a few thousand candles.
        constexpr quint64 max_incoming_bytes = 4 * 1024 * 1024;
        socket->setMaxAllowedIncomingMessageSize(max_incoming_bytes);
        socket->setMaxAllowedIncomingFrameSize(max_incoming_bytes);
        Client& client = clients_[socket];
        // Background work refers to the client by this number. A socket's address would not do,
        // since a later connection may get the same one.
        client.id = next_client_id_++;
        log_line("DEMO: " + tag(client) + " connected from " +
                 socket->peerAddress().toString().toStdString());
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { on_text(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& data) {
                    // The lambda holds a bare pointer, so the client is looked up on each call,
                    // not captured.
                    const auto it = clients_.find(socket);
                    if (it != clients_.end())
                        log_line("DEMO IN  " + tag(it->second) + " <- binary message of " +
                                 std::to_string(data.size()) + " bytes, ignored");
                });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            const auto it = clients_.find(socket);
            if (it == clients_.end())
                return;
            log_line("DEMO: " + tag(it->second) + " disconnected");
            // The entry goes first, so later lookups no longer find the client. The socket is
            // deleted later because this code runs inside one of its own signals.
            clients_.erase(it);
            socket->deleteLater();
        });
    }
}

// Decides whether a message is dropped, held or handled at once. It is logged on arrival, so a
// held message appears in the log before it has any effect.
void DemoServer::on_text(QWebSocket* socket, const QString& text) {
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    Client& client = it->second;
    const std::string utf8 = text.toStdString();
    const auto parsed = parse_json(utf8);
    if (!parsed) {
        // The text is not echoed: it may hold a password.
        log_line("DEMO IN  " + tag(client) + " <- unreadable message of " +
                 std::to_string(text.size()) + " characters, ignored");
        return;
    }
    if (!parsed->is_object()) {
        log_line("DEMO IN  " + tag(client) + " <- " + to_wire_text(masked_for_log(*parsed)) +
                 " (not an object, ignored)");
        return;
    }
    log_line("DEMO IN  " + tag(client) + " <- " + to_wire_text(masked_for_log(*parsed)));
    // While a password is being hashed, later messages wait so that they take effect in the order
    // sent. A script added right after a login, for example, is handled only when the login is
    // finished.
    if (client.hashing) {
        // A client that keeps sending while it waits is not kept without bound.
        constexpr std::size_t max_held = 64;
        // With 64 messages held the 65th is dropped, and the connection stays open.
        if (client.held.size() >= max_held) {
            log_line("DEMO: " + tag(client) + " too many messages behind its login, ignored");
            return;
        }
        client.held.push_back(std::move(*parsed));
        return;
    }
    handle(socket, client, *parsed);
}

// An exception from one message, such as a member of the wrong JSON type, ends up in the log and
// leaves the server and the connection running.
void DemoServer::handle(QWebSocket* socket, Client& client, const Json& message) {
    try {
        dispatch(socket, client, message);
    } catch (const std::exception& e) {
        log_line("DEMO: " + tag(client) + " could not handle the message: " + e.what());
    }
}

// Runs hash on the pool and finish on this object's thread with the result. Only hash may do slow
// work, and it must not touch the client or the socket, which can disappear meanwhile. Jobs for
// different clients can run at the same time.
void DemoServer::hash_then(Client& client, std::function<UserBook::Outcome()> hash,
                           AccountStep finish) {
    // Set before the job starts, so no message can slip past between the start and the result.
    client.hashing = true;
    const int id = client.id;
    start_handed_over(
        [this](std::function<void()> job) { hashing_.start(std::move(job)); },
        [this, id, hash = std::move(hash), finish = std::move(finish)] {
            UserBook::Outcome outcome;
            // An exception is turned into a failed outcome. If it were lost, resume() would never
            // be called and the client's messages would be held until it disconnected.
            try {
                outcome = hash();
            } catch (const std::exception& e) {
                log_line(std::string("DEMO: a password could not be checked: ") + e.what());
                outcome = {false, "The demo server could not check the password.", {}};
            }
            // Leaves the pool thread: from here on the work belongs to the thread of this object.
            queue_call(this, [this, id, outcome, finish] { resume(id, outcome, finish); });
        });
}

// Finishes the account step, then works through the messages held behind it. If one of them is
// another login, hashing is set again and the loop stops; the rest wait for the next resume.
void DemoServer::resume(int client_id, const UserBook::Outcome& outcome,
                        const AccountStep& finish) {
    auto it = find_client(client_id);
    if (it == clients_.end())
        return; // gone while its password was hashed
    // Cleared before finish runs, so the held messages are still handled if finish throws.
    it->second.hashing = false;
    try {
        finish(it->first, it->second, outcome);
    } catch (const std::exception& e) {
        log_line("DEMO: " + tag(it->second) + " could not handle the message: " + e.what());
    }
    // Looked up afresh each time: handling a message may end the connection.
    while ((it = find_client(client_id)) != clients_.end() && !it->second.hashing &&
           !it->second.held.empty()) {
        // Taken out of the queue before it is handled, because handling may remove the client and
        // its queue with it.
        const Json message = std::move(it->second.held.front());
        it->second.held.pop_front();
        handle(it->first, it->second, message);
    }
}

// The table is keyed by socket, so finding an id means going through the entries. Returns end()
// for a client that has left.
DemoServer::Clients::iterator DemoServer::find_client(int id) {
    return std::find_if(clients_.begin(), clients_.end(),
                        [id](const auto& entry) { return entry.second.id == id; });
}

// Expects an object, which on_text has made sure of. A missing, non-text or unknown type is logged
// and gets no reply.
void DemoServer::dispatch(QWebSocket* socket, Client& client, const Json& m) {
    const auto type_it = m.find("type");
    if (type_it == m.end() || !type_it->is_string()) {
        log_line("DEMO: " + tag(client) + " message without a type, ignored");
        return;
    }
    const std::string& type = type_it->get_ref<const std::string&>();
    if (type == "signup") {
        handle_signup(socket, client, m);
    } else if (type == "login") {
        handle_login(socket, client, m);
    } else if (type == "broker_login") {
        // Accepts whatever the message holds; no member of it is read.
        send(socket, answer("broker_login_response", true, "Demo broker session accepted."));
    } else if (type == "fetch_script_master") {
        Json r = Json::object();
        r["type"] = "script_master_response";
        r["status"] = "success";
        r["data"] = master_items_;
        // Passes a short summary because the full list of items would otherwise be written to the
        // log.
        send(socket, r,
             "script_master_response: success, " + std::to_string(master_items_.size()) + " items");
    } else if (type == "client_add_script") {
        // The client gets no direct reply; an added script reaches it with the market lists.
        handle_add_script(client, m);
    } else if (type == "history_task_response") {
        handle_history_answer(client, m);
    } else if (type == "audit_log" || type == "client_payment_info" ||
               type == "client_fund_update") {
        // Logged on arrival; the client expects no answer.
    } else {
        log_line("DEMO: " + tag(client) + " unknown message type \"" + type + "\", ignored");
    }
}

// Logs the message and then sends it. Only the logged copy is masked; the client gets the full
// text. A summary, when given, replaces the message in the log and changes nothing in what is
// sent.
void DemoServer::send(QWebSocket* socket, const Json& message, const std::string& summary) {
    const auto it = clients_.find(socket);
    // A socket without an entry in the table is logged as "[?]" and the message is still sent.
    const std::string who = it != clients_.end() ? tag(it->second) : "[?]";
    log_line("DEMO OUT " + who + " -> " +
             (summary.empty() ? to_wire_text(masked_for_log(message)) : summary));
    socket->sendTextMessage(QString::fromStdString(to_wire_text(message)));
}

// A missing field arrives here as empty text and is left for UserBook to judge; only an object or
// a list is turned down at once. Signing up does not log the client in, since its mobile is not
// set.
void DemoServer::handle_signup(QWebSocket* socket, Client& client, const Json& m) {
    const auto mobile = field_text(m, "mobile");
    const auto name = field_text(m, "name");
    const auto broker = field_text(m, "broker");
    const auto password = field_text(m, "password");
    if (!mobile || !name || !broker || !password) {
        send(socket, answer("signup_response", false, "Invalid sign-up details."));
        return;
    }
    // The fields are copied into the job, because the message they came from is gone by the time
    // it runs.
    hash_then(
        client,
        [this, mobile = *mobile, name = *name, broker = *broker, password = *password] {
            return users_.sign_up(mobile, name, broker, password);
        },
        [this](QWebSocket* socket, Client&, const UserBook::Outcome& outcome) {
            send(socket, answer("signup_response", outcome.ok, outcome.message));
        });
}

void DemoServer::handle_login(QWebSocket* socket, Client& client, const Json& m) {
    const auto mobile = field_text(m, "mobile");
    const auto password = field_text(m, "password");
    if (!mobile || !password) {
        send(socket, answer("login_response", false, "Invalid Credentials"));
        return;
    }
    // The result goes to finish_login with the socket and client that resume() has looked up
    // again, not with the ones of this call.
    hash_then(
        client,
        [this, mobile = *mobile, password = *password] { return users_.log_in(mobile, password); },
        [this](QWebSocket* socket, Client& client, const UserBook::Outcome& outcome) {
            finish_login(socket, client, outcome);
        });
}

void DemoServer::finish_login(QWebSocket* socket, Client& client,
                              const UserBook::Outcome& outcome) {
    // A failed attempt changes nothing in the client, so an earlier login on the same connection
    // stays valid.
    if (!outcome.ok) {
        send(socket, answer("login_response", false, outcome.message));
        return;
    }
    Json r = answer("login_response", true, outcome.message);
    r["name"] = outcome.user.name;
    r["mobile"] = outcome.user.mobile;
    r["broker"] = outcome.user.broker;
    // From here on tick() and send_history_work() include this client.
    client.mobile = outcome.user.mobile;
    client.broker = outcome.user.broker;
    // The reply goes out before the first lists, so the client learns of its login before it gets
    // data.
    send(socket, r);
    // The lists show at once instead of on the next tick.
    const Json snapshot = snapshot_message();
    send(socket, snapshot, snapshot_summary(snapshot));
}

// A field of the wrong type counts as empty here, unlike in sign-up and login. Name, exchange and
// list are put in capitals; the code keeps its letters as sent.
void DemoServer::handle_add_script(const Client& client, const Json& m) {
    const std::string name = upper(trimmed(field_text(m, "script_name").value_or("")));
    std::string code = trimmed(field_text(m, "script_code").value_or(""));
    const std::string exchange = upper(trimmed(field_text(m, "exchange").value_or("")));
    const std::string list = upper(trimmed(field_text(m, "tab_type").value_or("")));
    // Code and name stand in for each other. A request with only the name " abc " gives the code
    // "ABC" and the label "ABC (ABC)"; one with neither is ignored.
    if (code.empty())
        code = name;
    if (code.empty()) {
        log_line("DEMO: " + tag(client) + " add request without a script, ignored");
        return;
    }
    const std::string label = (name.empty() ? code : name) + " (" + code + ")";
    // The market decides whether the list exists and whether the script is already in it; each
    // outcome differs here only in its log line.
    switch (market_.add_script(code, name.empty() ? code : name, exchange, list)) {
    case MarketModel::AddResult::Added:
        log_line("DEMO: " + tag(client) + " added " + label + " to " + list);
        break;
    case MarketModel::AddResult::AlreadyListed:
        log_line("DEMO: " + tag(client) + " " + label + " is already in " + list);
        break;
    case MarketModel::AddResult::UnknownList:
        log_line("DEMO: " + tag(client) + " unknown list \"" + list + "\", " + label +
                 " not added");
        break;
    }
}

// An answer must pass two checks: its form, and that its row is still waiting. The signal reports
// the final verdict in both cases.
void DemoServer::handle_history_answer(const Client& client, const Json& m) {
    HistoryAnswer a = check_history_answer(m);
    if (a.well_formed) {
        // The type is tested before get(), as a row index that is text or a fraction cannot name a
        // waiting row.
        const auto pending = a.row_index.is_number_integer()
                                 ? pending_rows_.find(a.row_index.get<std::int64_t>())
                                 : pending_rows_.end();
        if (pending == pending_rows_.end()) {
            a.well_formed = false;
            a.summary = "an answer for row " + to_wire_text(a.row_index) + ", which was not asked";
        } else {
            // A row can be answered once. A second answer for the same row finds nothing waiting
            // and is rejected as not asked.
            pending_rows_.erase(pending);
        }
    }
    const std::string line =
        a.well_formed ? "history answer for row " + to_wire_text(a.row_index) + ": " + a.summary
                      : "history answer rejected: " + a.summary;
    log_line("DEMO: " + tag(client) + " " + line);
    emit history_answer_checked(a.well_formed, QString::fromStdString(a.summary));
}

Json DemoServer::snapshot_message() const {
    Json m = Json::object();
    m["type"] = "SCRIPT_DATA";
    m["script_data"] = market_.snapshot();
    return m;
}

void DemoServer::tick() {
    // Moves the market by the configured interval, not by measured time, so a late tick does not
    // make prices jump.
    market_.advance(options_.tick_ms);
    // Built once per tick, so all clients get the same prices and the summary is made only once.
    const Json snapshot = snapshot_message();
    const std::string summary = snapshot_summary(snapshot);
    int sent = 0;
    for (auto& [socket, client] : clients_) {
        if (client.mobile.empty())
            continue;
        send(socket, snapshot, summary);
        ++sent;
    }
    // Sent also when nobody is logged in, with a count of 0.
    emit snapshots_sent(sent);
}

// Asks each logged-in client for price history, with batches of three scripts and single requests
// taking turns from one round to the next.
void DemoServer::send_history_work() {
    std::vector<CatalogScript> pool = catalog_.investment_picks();
    for (const CatalogScript& s : catalog_.intraday_picks())
        pool.push_back(s);
    // Goes round the pool with a counter that lives on between calls. With 5 scripts and the
    // counter at 4, a batch takes positions 4, 0 and 1. The pool must not be empty, as the
    // remainder would then divide by zero.
    auto next_script = [this, &pool] { return pool[next_history_script_++ % pool.size()]; };

    for (auto& [socket, client] : clients_) {
        if (client.mobile.empty())
            continue;
        if (next_history_is_batch_) {
            std::vector<CatalogScript> scripts;
            for (int i = 0; i < 3; ++i)
                scripts.push_back(next_script());
            // The batch gets the first row index, and the loop below then reserves one index per
            // script: starting at 10, rows 10, 11 and 12 are waiting and the next request gets 13.
            const Json batch = build_history_batch(next_row_index_, scripts, client.broker);
            for (std::size_t i = 0; i < scripts.size(); ++i)
                pending_rows_[next_row_index_++] = client.id;
            send(socket, batch);
        } else {
            // Noted before the request is sent, so the row is already known when its answer comes.
            pending_rows_[next_row_index_] = client.id;
            send(socket, build_history_request(next_row_index_++, next_script(), client.broker));
        }
    }
    // Changed after the loop and not inside it, so every client gets the same kind of request in
    // one round.
    next_history_is_batch_ = !next_history_is_batch_;
    // Clients without a broker never answer single requests; forget the oldest.
    while (pending_rows_.size() > 1000)
        pending_rows_.erase(pending_rows_.begin());
}

} // namespace kova::demo
