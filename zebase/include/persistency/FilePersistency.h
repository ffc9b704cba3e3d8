#pragma once

// FilePersistency: stores one protobuf message per message type and store
// name in a file, and mirrors messages into the log so that a log reader sees
// what was stored, loaded or saved.
//
// The file of a message is <PersistencyPath>/<type name>-<store name>.persistency.bin
// (section "main", key "PersistencyPath", trailing "/" and "\" removed,
// backslashes turned into "/"); it holds exactly the serialised message.
// A write replaces the file as a whole: the bytes go to a temporary file in
// the same directory, which is synced and then renamed over the old one, so a
// crash or a failure at any point leaves the previous state readable. Files
// are created with mode 0600 and a missing directory with 0700: they hold the
// vehicle's last position.
//
// Store names (and type names) must be file names of their own: a name with
// "/", "\" or NUL, or "." or "..", is refused, so nothing escapes the
// directory. Names of letters, digits and "_-." are used as given.
//
// Threads: no lock. Callers that share one object or one file (two objects of
// the same store name and type address the same file) serialise their calls.
//
// Failure path: false, with the WARNING lines "write can't open '<path>'",
// "read can't open '<path>'", "write failed '<path>' (errno <n>)", or the
// ERROR lines "create path '<dir>' failed" and "invalid store name '<name>'"
// through its own context. Empty names or an empty "PersistencyPath" answer
// false without a line. Nothing throws.
//
// Example:
//   FilePersistency store("PosMapMatchState", m_Log);
//   if (!store.write(state, true)) { ...keep running on what is in memory... }
//   if (store.read(state, false)) { ... }

#include <google/protobuf/message_lite.h>

#include <string>

#include "basics/NoCopy.h"
#include "log/Context.h"

namespace ze::base::persistency {

class FilePersistency : private basics::NoCopy {
public:
    // Why a message was mirrored (field "mode" of the mirror record).
    enum MirrorMode { kMirrored = 1, kAfterRead = 2, kAfterWrite = 3 };

    // Touches no file. The mirror context must outlive this object.
    FilePersistency(const std::string& contextName, log::Context& mirror);

    // The file path for a message type; with createDirectory, a missing
    // directory is created. False when the path cannot be built (see above).
    [[nodiscard]] bool getFilePath(std::string& path, const std::string& typeName, bool createDirectory);

    // Stores the message; with mirror, it is then mirrored (mode 3).
    [[nodiscard]] bool write(const google::protobuf::MessageLite& message, bool mirror);
    // Reads the message; false for a missing, empty or unparsable file (the
    // message is then as the parser left it). With mirror, a message read is
    // mirrored (mode 2).
    [[nodiscard]] bool read(google::protobuf::MessageLite& message, bool mirror);
    // Removes the file of the message's type; true when there is none.
    [[nodiscard]] bool remove(const google::protobuf::MessageLite& type);

    // Mirrors the message when the mirror context has DEBUG enabled: as one
    // Persistency.File record, or, at or above the log container size, as a
    // file stream "<store>_<type>" of MIME type "application/protobuf-stream"
    // holding "TORP", the type hash (both 32-bit little-endian) and the
    // message. True unless the message cannot be serialised.
    bool logMessage(const google::protobuf::MessageLite& message, MirrorMode mode);
    bool log(const google::protobuf::MessageLite& message) { return logMessage(message, kMirrored); }

private:
    bool replaceFile(const std::string& path, const std::string& bytes);

    log::ContextStandard m_Log;
    log::Context* m_Mirror;
    std::string m_ContextName;
};

}  // namespace ze::base::persistency
