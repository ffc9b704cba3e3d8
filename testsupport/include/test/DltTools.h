#pragma once

// DltTools: the real DLT tools of the system as test peers. dltConvert runs
// `dlt-convert -a` on a storage file and parses its lines; DltDaemon runs a
// private `dlt-daemon` (own configuration, FIFO directory, loopback port, no
// UDP multicast) with a `dlt-receive` storing what it prints on the port.
//
// Threads: use from the test's own thread. Every process started here is
// stopped by its process id when its owner is destroyed.
//
// Example:
//   ze::test::DltDaemon daemon;
//   ASSERT_TRUE(daemon.start());              // DLT_PIPE_DIR names its FIFO directory
//   ASSERT_TRUE(daemon.startReceiver());
//   ... log through a sink ...
//   auto lines = daemon.waitForText("last record", std::chrono::seconds(20));

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test/ChildProcess.h"
#include "test/TempDir.h"

namespace ze::test {

// One line of `dlt-convert -a`: index, date, time, timestamp, counter, ECU,
// application, context, type, level, V/N, argument count, [payload].
struct DltLine {
    std::string timestamp;
    int counter = -1;
    std::string ecu;
    std::string application;
    std::string context;
    std::string type;
    std::string level;
    bool verbose = false;
    int argumentCount = -1;
    std::string payload;
};

inline std::vector<DltLine> parseDltConvert(const std::string& output) {
    std::vector<DltLine> lines;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        const std::size_t open = text.find(" [");
        if (open == std::string::npos || text.empty() || text.back() != ']') {
            continue;
        }
        std::istringstream fields(text.substr(0, open));
        std::string index, date, time, counter, verbose;
        DltLine line;
        if (!(fields >> index >> date >> time >> line.timestamp >> counter >> line.ecu >> line.application >>
              line.context >> line.type >> line.level >> verbose >> line.argumentCount)) {
            continue;
        }
        line.counter = std::atoi(counter.c_str());
        line.verbose = verbose == "V";
        line.payload = text.substr(open + 2, text.size() - open - 3);
        lines.push_back(line);
    }
    return lines;
}

// `dlt-convert -a path`, parsed.
inline std::vector<DltLine> dltConvert(const std::string& path, const std::string& scratch) {
    return parseDltConvert(runProgram({"/usr/bin/dlt-convert", "-a", path}, "", scratch).out);
}

// A raw argument as dlt-convert prints it (hex pairs joined by ') as bytes.
inline std::string bytesOfDltHex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class DltDaemon {
public:
    // Everything of the daemon lives in a fresh directory below root (the
    // test framework's scratch directory by default), removed at the end.
    explicit DltDaemon(const std::string& root = std::string()) : m_Temp(root, "dlt."), m_Dir(m_Temp.path()) {}
    ~DltDaemon() {
        stopReceiver();
        stop();
    }
    DltDaemon(const DltDaemon&) = delete;
    DltDaemon& operator=(const DltDaemon&) = delete;

    const std::string& dir() const { return m_Dir; }
    std::string pipeDir() const { return m_Dir + "/run"; }
    std::string fifo() const { return pipeDir() + "/dlt"; }
    std::string receivedPath() const { return m_Dir + "/recv.dlt"; }
    int port() const { return m_Port; }

    // Starts the daemon on a free loopback port (keeping the last one when
    // restarted) and points DLT_PIPE_DIR at its FIFO directory. True once
    // the FIFO exists and the port takes connections.
    bool start() {
        mkdir(pipeDir().c_str(), 0700);
        setenv("DLT_PIPE_DIR", pipeDir().c_str(), 1);
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (m_Port == 0 || attempt > 0) {
                m_Port = freePort();
            }
            writeConfiguration();
            m_Daemon = spawn({"/usr/bin/dlt-daemon", "-c", m_Dir + "/dlt.conf", "-t", pipeDir(), "-p",
                              std::to_string(m_Port)},
                             m_Dir + "/daemon.out");
            if (m_Daemon > 0 && awaitReady()) {
                return true;
            }
            stop();
        }
        return false;
    }

    // SIGTERM to the daemon, then waits until it has exited (it removes its
    // FIFO on the way out).
    void stop() { m_Daemon = terminate(m_Daemon); }
    bool running() const { return m_Daemon > 0; }

    // dlt-receive on the daemon's port, storing into receivedPath() (which
    // a new receiver replaces).
    bool startReceiver() {
        stopReceiver();
        unlink(receivedPath().c_str());
        m_Receiver = spawn({"/usr/bin/dlt-receive", "-o", receivedPath(), "-p", std::to_string(m_Port), "127.0.0.1"},
                           m_Dir + "/receive.out");
        return m_Receiver > 0;
    }
    void stopReceiver() { m_Receiver = terminate(m_Receiver); }

    std::vector<DltLine> received() const { return dltConvert(receivedPath(), m_Dir); }

    // The received lines once one of them carries text (polled, at most
    // limit); all lines received so far when none did in time.
    std::vector<DltLine> waitForText(const std::string& text, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<DltLine> lines;
        do {
            lines = received();
            for (const DltLine& line : lines) {
                if (line.payload.find(text) != std::string::npos) {
                    return lines;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

private:
    // bind or connect on a fresh socket to 127.0.0.1:port.
    template <typename Call>
    static bool onLoopback(int port, Call call) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = call(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    // A random port that is free now; the daemon's start tells whether it
    // still was.
    static int freePort() {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<int> ports(20000, 59999);
        for (;;) {
            const int port = ports(pick);
            if (onLoopback(port, ::bind)) {
                return port;
            }
        }
    }

    static bool accepts(int port) { return onLoopback(port, ::connect); }

    void writeConfiguration() const {
        std::ofstream conf(m_Dir + "/dlt.conf");
        conf << "ECUId = ECU1\n"
                "SendContextRegistration = 1\n"
                "LoggingMode = 0\n"
                "LoggingLevel = 6\n"
                "LoggingFilename = "
             << m_Dir << "/dlt-daemon-internal.log\n"
             << "ControlSocketPath = " << m_Dir << "/dlt-ctrl.sock\n"
             << "RingbufferMinSize = 500000\n"
                "RingbufferMaxSize = 10000000\n"
                "RingbufferStepSize = 500000\n"
                "ContextLogLevel = 6\n"
                "UDPConnectionSetup = 0\n"
                "BindAddress = ::ffff:127.0.0.1\n";
    }

    bool awaitReady() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        struct stat info {};
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_Daemon, &status, WNOHANG) == m_Daemon) {
                m_Daemon = 0;  // ended at once: most likely the port was taken
                return false;
            }
            if (stat(fifo().c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && accepts(m_Port)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The program with its output and errors in outPath and no input.
    static pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath) {
        return static_cast<pid_t>(startProgram(argv, "/dev/null", outPath, outPath));
    }

    static pid_t terminate(pid_t pid) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return 0;
    }

    TempDir m_Temp;
    std::string m_Dir;
    int m_Port = 0;
    pid_t m_Daemon = 0;
    pid_t m_Receiver = 0;
};

}  // namespace ze::test
