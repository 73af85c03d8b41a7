/*
 * Plays a server that breaks off: one thread accepts connections in turn, waits for some bytes,
 * sends the fixed answer and closes.
 */
#include "hang_up_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kova::test {

HangUpPeer::HangUpPeer(QByteArray answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // The port was left at 0 for the system to choose, so it is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

HangUpPeer::~HangUpPeer() {
    // The thread polls in 20 ms steps to notice this flag; joining before the close keeps it off a
    // closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void HangUpPeer::run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        pollfd in{c, POLLIN, 0};
        char buf[4096];
        if (::poll(&in, 1, 1000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
            ++requests_;
            // send may take only part of the answer; MSG_NOSIGNAL turns a vanished client into an
            // error instead of SIGPIPE.
            for (qsizetype sent = 0; sent < answer_.size();) {
                const ssize_t n = ::send(c, answer_.constData() + sent,
                                         static_cast<size_t>(answer_.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        ::close(c);
    }
}

} // namespace kova::test
