/*
 * Stores one protobuf message per type and context name as a file in a configured directory, and
 * can mirror what it wrote or read to a debug log. The message's type name selects the file, so
 * write, read and remove meet at the same path through getFilePath. A write goes to a temporary
 * file that then replaces the stored one by rename, so a reader finds either the old content or
 * the new, never a mixture. Failures come back as false, some of them with a log entry.
 */
#include "persistency/FilePersistency.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "config/Configuration.h"
#include "log/ContextFileStream.h"
#include "os/Directory.h"
#include "os/DirectoryIterator.h"
#include "os/File.h"
#include "os/Path.h"
#include "persistency/Persistency.pb.h"
#include "strings/Hash.h"

namespace ze::base::persistency {

namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr uint32_t kStreamMagic = 0x50524F54;  // "TORP" in little-endian order
const char* const kStreamMimeType = "application/protobuf-stream";
const char* const kFileSuffix = ".persistency.bin";

// A name that stays one file name: nothing that climbs out of the directory
// or ends the C string early.
bool isPlainName(const std::string& name) {
    // The explicit length 3 puts the NUL among the characters searched for; without it the string
    // would end before the NUL. An empty name passes here and is refused by getFilePath.
    return name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string persistencyDirectory() {
    std::string dir = config::Configuration::getSection("main").getString("PersistencyPath", "");
    // "/data//" becomes "/data", so that getFilePath can join with a single slash. A lone "/"
    // becomes empty, which getFilePath treats as no directory.
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) {
        dir.pop_back();
    }
    os::Path::normalizeSeparators(dir);
    return dir;
}

// Lowest byte first, whatever the byte order of the machine: 0x50524F54 is appended as 54 4F 52
// 50.
void appendLittleEndian(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// One call may take only part of the bytes, so the loop goes on from where it ended. On false,
// errno holds the reason, which replaceFile logs.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // a write that makes no progress is a failure too
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Fills the string to the size it already has, so the caller sets the expected length beforehand.
bool readAll(int fd, std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // shrank meanwhile, or a read error
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// mkostemp's pattern, appended to the file's own name.
const std::string kTemporarySuffix = ".XXXXXX";

// Temporary files (in a directory path ending in "/") of earlier writes of this file that a crash or power loss
// left behind (calls on one file are serialised, so none is in use).
void removeStaleTemporaries(const std::string& dir, const std::string& fileName) {
    const std::string prefix = fileName + ".";
    for (os::DirectoryIterator it(dir, true, false); it.isValid(); it.next()) {
        const std::string name = it.getName();
        // The name must be exactly seven characters longer than the file's: for
        // "T-c.persistency.bin" (19 characters), "T-c.persistency.bin.a1B2c3" (26) matches.
        if (name.size() == fileName.size() + kTemporarySuffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            !it.isLink()) {
            ::unlink((dir + name).c_str());
        }
    }
}

// Makes a rename in the directory durable.
bool syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // The close stands first so that the descriptor is released even when fsync failed.
    return ::close(fd) == 0 && synced;
}

}  // namespace

// The mirror is kept by address and must outlive this object.
FilePersistency::FilePersistency(const std::string& contextName, log::Context& mirror)
    : m_Log(typeid(FilePersistency)), m_Mirror(&mirror), m_ContextName(contextName) {}

// With directory "/data", type "a.B" and context "main" the path is
// "/data/a.B-main.persistency.bin". Only write asks for the directory to be created; read and
// remove leave the disk as it is.
bool FilePersistency::getFilePath(std::string& path, const std::string& typeName, bool createDirectory) {
    if (typeName.empty() || m_ContextName.empty()) {
        return false;
    }
    const std::string dir = persistencyDirectory();
    if (dir.empty()) {
        return false;
    }
    // The cast gives both pointers the same type, which the braced list needs: in this non-const
    // method the member's address could otherwise differ in constness.
    for (const std::string* name : {static_cast<const std::string*>(&m_ContextName), &typeName}) {
        if (!isPlainName(*name)) {
            m_Log.error("invalid store name '%s'", name->c_str());
            return false;
        }
    }
    path = os::Path::normalized(dir + "/" + typeName + "-" + m_ContextName + kFileSuffix);
    // Another process may create the directory at the same moment.
    if (createDirectory && !os::Directory::exists(dir) && !os::Directory::create(dir, kDirectoryMode) &&
        !os::Directory::exists(dir)) {
        m_Log.error("create path '%s' failed", dir.c_str());
        return false;
    }
    return true;
}

bool FilePersistency::write(const google::protobuf::MessageLite& message, bool mirror) {
    std::string path;
    if (!getFilePath(path, message.GetTypeName(), true)) {
        return false;
    }
    // Serialised before anything is touched: a message that cannot be
    // serialised leaves the stored state as it was.
    std::string bytes;
    if (!message.SerializeToString(&bytes) || !replaceFile(path, bytes)) {
        return false;
    }
    // The mirror's outcome doesn't change the result, since the file is already stored.
    if (mirror) {
        logMessage(message, kAfterWrite);
    }
    return true;
}

// The order matters: the data is synced before the rename, so that the final name doesn't come to
// point at content a power loss could still take away, and the directory is synced after it. The
// temporary file lies in the same directory because rename can't cross file systems.
bool FilePersistency::replaceFile(const std::string& path, const std::string& bytes) {
    std::string temporary = path + kTemporarySuffix;
    // Replaces the X characters in the string itself, which from here on holds the real name for
    // rename and unlink.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        m_Log.warning("write can't open '%s'", path.c_str());
        return false;
    }
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        error = errno;
    }
    // Closes in every case, but keeps the earlier error if there was one, as that is the cause
    // worth logging.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        m_Log.warning("write failed '%s' (errno %d)", path.c_str(), error);
        return false;
    }
    std::string dir;
    std::string name;
    std::string extension;
    os::File::splitPath(path, dir, name, extension);
    // Runs after the rename, when this call's own temporary name no longer exists, so only
    // leftovers match.
    removeStaleTemporaries(dir, name + extension);
    // On failure here the new content is already in place under the final name; false means only
    // that the rename may not survive a power loss.
    if (!syncDirectory(dir)) {
        m_Log.warning("write failed '%s' (errno %d)", path.c_str(), errno);
        return false;
    }
    return true;
}

// A missing, empty or unparsable file gives false. A failed parse may leave the message partly
// filled, so its content counts only when the result is true.
bool FilePersistency::read(google::protobuf::MessageLite& message, bool mirror) {
    std::string path;
    if (!getFilePath(path, message.GetTypeName(), false)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_Log.warning("read can't open '%s'", path.c_str());
        return false;
    }
    struct stat info;
    // The parser takes an int length.
    if (::fstat(fd, &info) != 0 || info.st_size <= 0 || info.st_size > INT_MAX) {
        ::close(fd);
        return false;
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    const bool complete = readAll(fd, bytes);
    ::close(fd);
    if (!complete || !message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return false;
    }
    if (mirror) {
        logMessage(message, kAfterRead);
    }
    return true;
}

// The message serves only for its type name; its content is not looked at. A file that doesn't
// exist counts as removed.
bool FilePersistency::remove(const google::protobuf::MessageLite& type) {
    std::string path;
    if (!getFilePath(path, type.GetTypeName(), false)) {
        return false;
    }
    if (::access(path.c_str(), F_OK) != 0) {
        return true;
    }
    return os::File::remove(path);
}

// Without debug logging this returns before the message is serialised, so mirroring then costs
// little.
bool FilePersistency::logMessage(const google::protobuf::MessageLite& message, MirrorMode mode) {
    if (!m_Mirror->isDebugEnabled()) {
        return true;
    }
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
        m_Log.error("Log SerializeToString");
        return false;
    }
    const std::string typeName = message.GetTypeName();
    const uint32_t typeHash = strings::hashString(typeName, 0);
    // A message below the container limit goes out as one record; one of exactly the limit or more
    // goes out as a stream.
    if (bytes.size() < log::Context::getLogContainerMaxSize()) {
        Persistency::File record;
        record.set_mode(static_cast<Persistency::File::Mode>(mode));
        record.set_type_name(typeName);
        record.set_type_hash(typeHash);
        record.set_context(m_ContextName);
        record.set_encoding(Persistency::File::ENCODING_PROTOBUF);
        record.set_data(bytes);
        m_Mirror->debugMessage(record);
        return true;
    }
    // The stream starts with eight bytes, the magic and then the type hash, followed by the
    // serialised message. The context and type names, fields in the record form, are carried here
    // by the stream's name.
    std::string header;
    appendLittleEndian(header, kStreamMagic);
    appendLittleEndian(header, typeHash);
    log::ContextFileStream stream(*m_Mirror, m_ContextName + "_" + typeName, kStreamMimeType);
    stream.write(header.data(), static_cast<std::streamsize>(header.size()));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    return true;
}

}  // namespace ze::base::persistency
