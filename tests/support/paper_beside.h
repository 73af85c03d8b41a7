#pragma once

#include "storage/app_settings.h"
#include "tools/demo_server/demo_server.h"
#include "tools/demo_server/paper_broker.h"

#include <QObject>

namespace kova::test {

// The paper broker trades at the prices the demo's snapshots show, from now on.
inline void follow_demo_prices(demo::DemoServer& server, demo::PaperBroker& paper,
                               QObject* context) {
    paper.update_prices(server.market().prices());
    QObject::connect(&server, &demo::DemoServer::snapshots_sent, context,
                     [&server, &paper] { paper.update_prices(server.market().prices()); });
}

// Points the client's broker roots at `root` for the object's life.
class BrokerRootsAt {
public:
    explicit BrokerRootsAt(const QString& root) : saved_(AppSettings::current()) {
        AppSettings settings = saved_;
        settings.angelone_api_root = root;
        settings.sharekhan_api_root = root;
        AppSettings::replace_current(settings);
    }
    ~BrokerRootsAt() { AppSettings::replace_current(saved_); }
    BrokerRootsAt(const BrokerRootsAt&) = delete;
    BrokerRootsAt& operator=(const BrokerRootsAt&) = delete;

private:
    AppSettings saved_;
};

} // namespace kova::test
