#pragma once

// Captures what the protobuf runtime logs (invalid UTF-8 written, ...) for
// as long as the object lives, instead of letting it reach standard error.
//
// Threads: the runtime's handler is process-wide and not thread-safe to
// swap; use it only from a test's own thread while nothing else runs.
//
// Example:
//   ze::test::ProtobufLogCapture log;
//   message.SerializeAsString();
//   EXPECT_NE(log.text().find("LocalMap.Link.name"), std::string::npos);

#include <google/protobuf/stubs/logging.h>

#include <string>

namespace ze::test {

class ProtobufLogCapture {
public:
    ProtobufLogCapture() : m_Previous(google::protobuf::SetLogHandler(&ProtobufLogCapture::record)) {
        lines().clear();
    }
    ~ProtobufLogCapture() { google::protobuf::SetLogHandler(m_Previous); }
    ProtobufLogCapture(const ProtobufLogCapture&) = delete;
    ProtobufLogCapture& operator=(const ProtobufLogCapture&) = delete;

    // Every message so far, one per line.
    const std::string& text() const { return lines(); }

private:
    static std::string& lines() {
        static std::string captured;
        return captured;
    }
    static void record(google::protobuf::LogLevel, const char*, int, const std::string& message) {
        lines() += message;
        lines() += '\n';
    }

    google::protobuf::LogHandler* m_Previous;
};

}  // namespace ze::test
