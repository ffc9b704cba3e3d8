#pragma once

// FilePersistence: the bytes of one persistence key in one file, guarded by
// an MD5 digest. The file holds one serialised ByteVector.DataVector and
// nothing else, at <PersistencyPath>/ByteVector.DataVector-<key>.persistency.bin
// (section "main", key "PersistencyPath"), written and read through the base
// layer's file persistency: a write replaces the file whole (a crash leaves
// the previous record), files are 0600 and a created directory 0700, and a
// key that is no plain file name ("", "." or "..", or holding "/", "\" or
// NUL) addresses no file at all.
//
// One object serves one operation: built for a key, used once, dropped.
//
// Threads: none of its own; calls on one key are serialised by the caller
// (the file persistence manager runs them all on its agent).
//
// Failure path: every operation answers false, nothing throws. The base
// layer logs its own failures ("read can't open '%s'", "write can't open
// '%s'" at WARN, "create path '%s' failed" at ERROR); an empty key or no
// configured directory fails without a line, and so does a digest mismatch.
//
// Example:
//   FilePersistence record("PosMapMatchState");
//   std::vector<uint8_t> bytes;
//   if (!record.read(bytes)) { /* no state, or a damaged one: start fresh */ }

#include <cstdint>
#include <string>
#include <vector>

#include "basics/NoCopy.h"
#include "log/Context.h"
#include "persistence/ByteVector.pb.h"
#include "persistency/FilePersistency.h"

namespace ze::mgr::system::persistence {

class FilePersistence : private base::basics::NoCopy {
public:
    using Data = std::vector<uint8_t>;

    // Touches no file.
    explicit FilePersistence(const std::string& key);

    // Stores the bytes (an empty block too: a record with the digest alone).
    [[nodiscard]] bool write(const Data& bytes);
    // The stored bytes into bytes. False, and bytes untouched, for a missing,
    // empty or unparsable file or a record with neither field; false with
    // bytes emptied for a digest that is not the MD5 of the data, as text
    // (upper-case hexadecimal does not match). A record without a digest is
    // taken unchecked.
    [[nodiscard]] bool read(Data& bytes);
    // Deletes the key's file; true when there is none.
    [[nodiscard]] bool remove();
    // Leaves the key's file in place with an empty record (0 bytes), which
    // reads as false.
    [[nodiscard]] bool clear();

    // The MD5 of the bytes as 32 lower-case hexadecimal characters; empty
    // when it cannot be computed.
    static std::string computeDigest(const Data& bytes);

private:
    base::log::ContextStandard m_Log;
    std::string m_Key;
    ByteVector::DataVector m_Record;
    base::persistency::FilePersistency m_File;
};

}  // namespace ze::mgr::system::persistence
