#pragma once

// The real protoc as the reference reader and writer of our schemas: what it
// decodes from our bytes, and the bytes it encodes from a text fixture.
//
// Threads: each call runs one child process; calls may run in parallel.
//
// Example:
//   const ze::test::Protoc protoc(ZE_PROTOC, ZE_PROTO_PATH, ZE_TEST_BINARY_DIR);
//   EXPECT_EQ(protoc.decodeRaw(message.SerializeAsString()).out, "2: 1\n");

#include <string>
#include <utility>

#include "test/ChildProcess.h"

namespace ze::test {

class Protoc {
public:
    // protoPath: the import roots joined by ':'; scratchDir: where the child
    // processes' input and output files go.
    Protoc(std::string program, std::string protoPath, std::string scratchDir)
        : m_Program(std::move(program)), m_ProtoPath(std::move(protoPath)), m_ScratchDir(std::move(scratchDir)) {}

    // protoc's text form of bytes read as typeName from protoFile.
    ChildOutcome decode(const std::string& typeName, const std::string& protoFile, const std::string& bytes) const {
        return runProgram({m_Program, "--decode=" + typeName, "--proto_path=" + m_ProtoPath, protoFile}, bytes,
                          m_ScratchDir);
    }
    // Tags and values without a schema.
    ChildOutcome decodeRaw(const std::string& bytes) const {
        return runProgram({m_Program, "--decode_raw"}, bytes, m_ScratchDir);
    }
    // The bytes of a message given in protoc's text form.
    ChildOutcome encode(const std::string& typeName, const std::string& protoFile, const std::string& text) const {
        return runProgram({m_Program, "--encode=" + typeName, "--proto_path=" + m_ProtoPath, protoFile}, text,
                          m_ScratchDir);
    }

private:
    std::string m_Program;
    std::string m_ProtoPath;
    std::string m_ScratchDir;
};

}  // namespace ze::test
