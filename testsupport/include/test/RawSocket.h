#pragma once

// RawSocket: a plain POSIX TCP socket on the loopback address, the peer of
// our adapters in tests, written without any of our code.
//
// Threads: one thread at a time per socket.
//
// Example:
//   uint16_t port = 0;
//   ze::test::RawSocket listening = ze::test::RawSocket::bound(4, port);
//   ... start a client adapter on port ...
//   ze::test::RawSocket peer = listening.accept(5000);
//   EXPECT_EQ(peer.read(5, 5000), "hello");

#include <cstddef>
#include <cstdint>
#include <string>

namespace ze::test {

class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : m_Fd(fd) {}
    ~RawSocket() { close(); }
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool valid() const { return m_Fd >= 0; }
    int fd() const { return m_Fd; }

    // A connection to 127.0.0.1:port; a receive buffer of rcvbuf bytes when
    // not 0 (set before connecting, so that the window stays small). An
    // invalid socket when the connection is refused.
    static RawSocket connectTo(uint16_t port, int rcvbuf = 0);

    // A socket bound to 127.0.0.1 on a free port; listening with the backlog
    // unless backlog is negative (then it refuses connections). Accepted
    // connections get a receive buffer of rcvbuf bytes when not 0.
    static RawSocket bound(int backlog, uint16_t& port, int rcvbuf = 0);

    // A loopback port nobody listens on now (for a server a test starts
    // later, or a client that must find no server).
    static uint16_t freePort();

    // The next connection of a listening socket, or an invalid one.
    RawSocket accept(int timeoutMs);

    // False when the peer is gone before every byte was sent.
    bool sendAll(const std::string& bytes);

    // Reads until `count` bytes have come, the peer closed, or timeoutMs
    // passed without a byte.
    std::string read(size_t count, int timeoutMs);
    bool peerClosed() const { return m_PeerClosed; }

    // Closes with a reset instead of an orderly end.
    void resetClose();
    void close();

private:
    bool readable(int timeoutMs) const;

    int m_Fd = -1;
    bool m_PeerClosed = false;
};

// The local address (hexadecimal, as the kernel lists it) of the TCP socket
// listening on the port, or "" when none does.
std::string listeningAddress(uint16_t port);

}  // namespace ze::test
