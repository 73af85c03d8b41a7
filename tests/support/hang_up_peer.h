#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>

namespace kova::test {

// A peer on 127.0.0.1 that takes each connection, reads what arrives, writes `answer` (none
// by default) whole and hangs up.
class HangUpPeer {
public:
    explicit HangUpPeer(QByteArray answer = QByteArray());
    ~HangUpPeer();
    HangUpPeer(const HangUpPeer&) = delete;
    HangUpPeer& operator=(const HangUpPeer&) = delete;

    int port() const { return port_; }
    // Connections that sent something.
    int requests() const { return requests_; }

private:
    void run();

    const QByteArray answer_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace kova::test
