#pragma once

#include "storage/json_store.h"
#include "storage/json_text.h"
#include "storage/order_journal.h"
#include "web_socket_thread.h"

#include <QString>

#include <memory>
#include <mutex>
#include <utility>

namespace kova {

// The part of the window's state that worker threads read: written on the UI thread only,
// read anywhere under one lock. Workers hold it by shared_ptr, so it outlives the window.
class SessionState {
public:
    QString user_broker() const { return get(user_broker_); }
    void set_user_broker(const QString& v) { set(user_broker_, v); }

    QString user_mobile() const { return get(user_mobile_); }
    void set_user_mobile(const QString& v) { set(user_mobile_, v); }

    std::shared_ptr<WebSocketThread> ws_thread() const { return get(ws_thread_); }
    void set_ws_thread(std::shared_ptr<WebSocketThread> v) { set(ws_thread_, std::move(v)); }

    // Replaced whole, never changed in place.
    std::shared_ptr<const Json> last_script_data() const { return get(last_script_data_); }
    void set_last_script_data(Json v) {
        set(last_script_data_, std::shared_ptr<const Json>(std::make_shared<Json>(std::move(v))));
    }
    void set_last_script_data(std::shared_ptr<const Json> v) {
        set(last_script_data_, std::move(v));
    }

    std::shared_ptr<JsonStore> user_store() const { return get(user_store_); }

    // Both at one moment, so a worker never pairs one user's mobile with another's data.
    std::pair<QString, std::shared_ptr<JsonStore>> user_mobile_and_store() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {user_mobile_, user_store_};
    }
    void set_user_store(std::shared_ptr<JsonStore> v) { set(user_store_, std::move(v)); }

    // Where every order's events are recorded; none in tests that do not look.
    std::shared_ptr<OrderJournal> journal() const { return get(journal_); }
    void set_journal(std::shared_ptr<OrderJournal> v) { set(journal_, std::move(v)); }

    // To the current link; dropped when there is none or it is not connected. True when the
    // message was handed to an open connection.
    bool send_json(const Json& message) const {
        const auto link = ws_thread();
        return link && link->send_json(message);
    }

private:
    template <typename T> T get(const T& field) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    // The old value is released after the lock: freeing a large snapshot must not hold up
    // the workers reading here.
    template <typename T> void set(T& field, T value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(field, value);
        }
    }

    mutable std::mutex mutex_;
    QString user_broker_ = QStringLiteral("None");
    QString user_mobile_;
    std::shared_ptr<WebSocketThread> ws_thread_;
    std::shared_ptr<const Json> last_script_data_ = std::make_shared<const Json>(Json::array());
    std::shared_ptr<JsonStore> user_store_;
    std::shared_ptr<OrderJournal> journal_;
};

} // namespace kova
