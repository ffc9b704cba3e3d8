#pragma once

// File: tests, copies, moves and MIME types of plain files, as static
// functions over the C library. Paths use "/" as separator.
//
// Threads: every function may run on any thread at once; none keeps state
// except the MIME table, built once on first use (a thread-safe one-time
// initialisation).
//
// Failure path: false, -1 or the default MIME type; nothing throws and
// nothing is logged.
//
// Example:
//   if (os::File::exists(script) && os::File::getSize(script) > 0) { ... }
//   const std::string type = os::File::getMimeType("photo.JPG");  // image/jpeg

#include <cstdint>
#include <string>

namespace ze::base::os {

class File {
public:
    File() = delete;

    // Splits a path (separators normalised) into the directory with its
    // trailing "/", the name and the extension from the name's last "."
    // (with the dot): "/data/log.txt" gives "/data/", "log" and ".txt". No
    // file-system access.
    static void splitPath(const std::string& path, std::string& directory, std::string& name,
                          std::string& extension);

    // An entry that stat finds and that is no directory: sockets, devices
    // and FIFOs count as files. False for an empty path.
    [[nodiscard]] static bool exists(const std::string& path);
    // st_size, or -1 for an empty path or when stat fails.
    [[nodiscard]] static int64_t getSize(const std::string& path);
    // Unlinks an existing file; false when there is none or unlink fails.
    [[nodiscard]] static bool remove(const std::string& path);
    // Renames a file; never replaces an existing file and never moves into
    // place of a directory (false then).
    [[nodiscard]] static bool move(const std::string& from, const std::string& to);
    // Copies the bytes of a file (not its times or permissions), replacing
    // an existing destination file. Only the size found at the start is
    // copied; a source that shrinks meanwhile ends the copy with false.
    [[nodiscard]] static bool copy(const std::string& from, const std::string& to);
    // The MIME type of the path's extension (without regard to case);
    // "application/octet-stream" for an unknown or missing one.
    static std::string getMimeType(const std::string& path);
};

}  // namespace ze::base::os
