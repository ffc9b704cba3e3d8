#pragma once

// The values that cross the interfaces of the virtual-file service: the
// description of one virtual file or directory, and the byte blocks files
// carry.
//
// Threads: plain values, copied everywhere.
//
// Example:
//   MpdTypes::FileDescription file{"/info/config.json", "application/json", MpdTypes::kAccessRead};

#include <cstdint>
#include <string>
#include <vector>

namespace ze::iface::mgr::com::vossen::druvel::mpd::MpdTypes {

// A file's content, a write's bytes, a delegation's input or answer.
using Data = std::vector<uint8_t>;

// Handler bits of a file; a directory entry of a listing has none.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;
constexpr uint32_t kAccessDelegate = 4;

struct FileDescription {
    // "/"-separated and absolute (not checked: a path without the leading
    // "/" is listed below no directory).
    std::string path;
    // The provider's, passed on unchanged; "" for a directory entry.
    std::string mimeType;
    uint32_t access = 0;

    bool operator==(const FileDescription& other) const {
        return path == other.path && mimeType == other.mimeType && access == other.access;
    }
    bool operator!=(const FileDescription& other) const { return !(*this == other); }
};

}  // namespace ze::iface::mgr::com::vossen::druvel::mpd::MpdTypes
