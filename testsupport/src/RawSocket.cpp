/*
 * Gives tests direct control over TCP connections on the loopback interface. A RawSocket holds one
 * descriptor, with -1 for none; connectTo() and bound() create sockets, accept() takes connections
 * from a listening one, and reads poll first so that they can time out. listeningAddress() reads
 * the kernel's socket table instead.
 */
#include "test/RawSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ze::test {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

RawSocket::RawSocket(RawSocket&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // Without this test, self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        m_Fd = other.m_Fd;
        other.m_Fd = -1;
    }
    return *this;
}

RawSocket RawSocket::connectTo(uint16_t port, int rcvbuf) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    // Set before connecting, because the handshake fixes the window scale. In bound() it precedes
    // listen() so that accepted sockets inherit it.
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

RawSocket RawSocket::bound(int backlog, uint16_t& port, int rcvbuf) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM, 0));
    if (rcvbuf > 0) {
        ::setsockopt(s.m_Fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    // Port 0 lets the kernel choose one, which getsockname() reads back.
    const sockaddr_in address = loopback(0);
    ::bind(s.m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A negative backlog leaves the socket bound but not listening, as freePort() wants.
    if (backlog >= 0) {
        ::listen(s.m_Fd, backlog);
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(s.m_Fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return s;
}

uint16_t RawSocket::freePort() {
    uint16_t port = 0;
    const RawSocket probe = bound(-1, port);
    return port;
}

RawSocket RawSocket::accept(int timeoutMs) {
    if (!readable(timeoutMs)) {
        return RawSocket();
    }
    return RawSocket(::accept(m_Fd, nullptr, nullptr));
}

bool RawSocket::sendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        // send() may take only part, hence the loop.
        const ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string RawSocket::read(size_t count, int timeoutMs) {
    std::string out;
    char buffer[65536];
    // The time limit applies to each wait, not to the whole read.
    while (out.size() < count && readable(timeoutMs)) {
        const ssize_t n = ::recv(m_Fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        // Zero is an orderly close and a negative value an error. A time-out leaves m_PeerClosed
        // alone.
        if (n <= 0) {
            m_PeerClosed = true;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void RawSocket::resetClose() {
    // Lingering for zero seconds makes close() send a reset and drop unsent data.
    linger l{1, 0};
    ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void RawSocket::close() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

bool RawSocket::readable(int timeoutMs) const {
    pollfd p{m_Fd, POLLIN, 0};
    // Errors and hang-ups count as readable too, so the next recv() reports them.
    return ::poll(&p, 1, timeoutMs) > 0;
}

std::string listeningAddress(uint16_t port) {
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
        // State 0A means listening. Ports are hexadecimal: 1F90 is 8080.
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
