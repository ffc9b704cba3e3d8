#pragma once

// Wire-form cases of protobuf messages: a message built field by field, the
// exact bytes it must serialise to, optionally what protoc --decode_raw shows
// of those bytes, and the field values that parsing them must give back
// (written back, they must give the same bytes); and parse cases, bytes some
// other writer may send with what reading them must give.
//
// Threads: test code, one thread.
//
// Example:
//   const std::vector<ByteCase> cases = {
//       byteCase<LocalMap::LinkId>("direction only", [](auto& m) { m.set_direction(true); },
//                                  bytes({0x10, 0x01}), [](const auto& m) { EXPECT_TRUE(m.direction()); },
//                                  "2: 1\n"),
//   };
//   expectByteCases(cases, &protoc);

#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test/Bytes.h"
#include "test/ProtobufLog.h"
#include "test/Protoc.h"

namespace ze::test {

struct ByteCase {
    std::string what;
    std::function<std::string()> serialize;
    std::string bytes;
    std::function<void(const std::string&)> parseAndCheck;
    std::string raw;  // protoc --decode_raw of bytes; empty when not asked
};

template <class M>
ByteCase byteCase(std::string what, std::function<void(M&)> fill, std::string wire,
                  std::function<void(const M&)> check, std::string raw = "") {
    ByteCase c;
    c.what = std::move(what);
    c.bytes = std::move(wire);
    c.raw = std::move(raw);
    c.serialize = [fill] {
        M m;
        fill(m);
        return m.SerializeAsString();
    };
    c.parseAndCheck = [check](const std::string& in) {
        M m;
        ASSERT_TRUE(m.ParseFromString(in));
        check(m);
        EXPECT_EQ(hex(m.SerializeAsString()), hex(in)) << "written back differently";
    };
    return c;
}

// protoc is needed only for cases that give a raw form.
inline void expectByteCases(const std::vector<ByteCase>& cases, const Protoc* protoc = nullptr) {
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(c.serialize()), hex(c.bytes));
        c.parseAndCheck(c.bytes);
        if (!c.raw.empty()) {
            ASSERT_NE(protoc, nullptr);
            const ChildOutcome o = protoc->decodeRaw(c.bytes);
            EXPECT_EQ(o.exitStatus, 0) << o.err;
            EXPECT_EQ(o.out, c.raw);
        }
    }
}

// Text that is no UTF-8 is written as it is, and the runtime reports the
// fault under the field's full name.
inline void expectInvalidTextWritten(const google::protobuf::MessageLite& message, const std::string& wire,
                                     const std::string& fieldName) {
    ProtobufLogCapture log;
    EXPECT_EQ(hex(message.SerializeAsString()), hex(wire));
    EXPECT_NE(log.text().find(fieldName), std::string::npos) << log.text();
}

// Input another writer may send, and the checks that reading it must pass.
struct ParseCase {
    std::string what;
    std::string input;
    std::function<void(const std::string&)> check;
};

// The check of a parse case whose input must not read as an M; what the
// runtime logs about it is held back.
template <class M>
std::function<void(const std::string&)> parseFails() {
    return [](const std::string& in) {
        ProtobufLogCapture log;
        M m;
        EXPECT_FALSE(m.ParseFromString(in));
    };
}

inline void expectParseCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(c.input);
    }
}

}  // namespace ze::test
