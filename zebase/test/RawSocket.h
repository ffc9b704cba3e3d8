#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace ze::test {

// A plain POSIX TCP socket on the loopback address: the peer of our adapters
// in tests, written without any of our code.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : m_Fd(fd) {}
    ~RawSocket() { close(); }
    RawSocket(RawSocket&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept {
        if (this != &other) {
            close();
            m_Fd = other.m_Fd;
            other.m_Fd = -1;
        }
        return *this;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool valid() const { return m_Fd >= 0; }
    int fd() const { return m_Fd; }

    // A connection to 127.0.0.1:port; a receive buffer of rcvbuf bytes when
    // not 0 (set before connecting, so that the window stays small).
    static RawSocket connectTo(uint16_t port, int rcvbuf = 0) {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        if (rcvbuf > 0) {
            ::setsockopt(s.m_Fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        }
        const sockaddr_in address = loopback(port);
        if (::connect(s.m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            s.close();
        }
        int one = 1;
        if (s.valid()) {
            ::setsockopt(s.m_Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return s;
    }

    // A socket bound to 127.0.0.1 on a free port; listening with the backlog
    // unless backlog is negative (then it refuses connections). Accepted
    // connections get a receive buffer of rcvbuf bytes when not 0.
    static RawSocket bound(int backlog, uint16_t& port, int rcvbuf = 0) {
        RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
        if (rcvbuf > 0) {
            ::setsockopt(s.m_Fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        }
        const sockaddr_in address = loopback(0);
        ::bind(s.m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (backlog >= 0) {
            ::listen(s.m_Fd, backlog);
        }
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(s.m_Fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        return s;
    }

    // The next connection of a listening socket, or an invalid one.
    RawSocket accept(int timeoutMs) {
        if (!readable(timeoutMs)) {
            return RawSocket();
        }
        return RawSocket(::accept(m_Fd, nullptr, nullptr));
    }

    bool sendAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `count` bytes have come, the peer closed, or timeoutMs
    // passed without a byte.
    std::string read(size_t count, int timeoutMs) {
        std::string out;
        char buffer[65536];
        while (out.size() < count && readable(timeoutMs)) {
            const ssize_t n = ::recv(m_Fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) {
                m_PeerClosed = true;
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    bool peerClosed() const { return m_PeerClosed; }

    // Closes with a reset instead of an orderly end.
    void resetClose() {
        linger l{1, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }

    void close() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    bool readable(int timeoutMs) const {
        pollfd p{m_Fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    int m_Fd = -1;
    bool m_PeerClosed = false;
};

// Polls until the condition holds or the time is up; answers the condition.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The local address (hexadecimal, as the kernel lists it) of the TCP socket
// listening on the port, or "" when none does.
inline std::string listeningAddress(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || state != "0A") {
            continue;
        }
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            return local.substr(0, colon);
        }
    }
    return "";
}

}  // namespace ze::test
