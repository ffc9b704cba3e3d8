/*
 * File operations by path: splitting, checking, moving, deleting, copying and mapping an extension
 * to a MIME type. The checks go through statOf, which follows links and rejects an empty path.
 * Anything that is not a directory counts as a file, and move and copy use these checks together
 * with Directory::exists before they touch the target.
 */
#include "os/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "os/Directory.h"
#include "os/Path.h"
#include "strings/StringUtils.h"

namespace ze::base::os {

namespace {

constexpr int64_t kCopyBufferSize = 65536;
const char* const kDefaultMimeType = "application/octet-stream";

bool statOf(const std::string& path, struct stat& info) { return !path.empty() && ::stat(path.c_str(), &info) == 0; }

const std::map<std::string, std::string>& mimeTable() {
    // Built on the first call. Keys are lower case and keep the dot, as getMimeType looks them up.
    static const std::map<std::string, std::string> s_Table = {
        {".bin", "application/octet-stream"},
        {".txt", "text/plain"},
        {".json", "application/json"},
        {".csv", "text/csv"},
        {".bmp", "image/bmp"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ktx", "image/ktx"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
    };
    return s_Table;
}

// Both closes are always made; true only when both succeed.
bool closeBoth(std::FILE* in, std::FILE* out) {
    // fclose writes out what is still buffered, so a full disk may show only here; the result
    // therefore decides whether a copy succeeded.
    const bool inClosed = std::fclose(in) == 0;
    const bool outClosed = std::fclose(out) == 0;
    return inClosed && outClosed;
}

}  // namespace

void File::splitPath(const std::string& path, std::string& directory, std::string& name,
                     std::string& extension) {
    directory.clear();
    name.clear();
    extension.clear();
    if (path.empty()) {
        return;
    }
    // Backslashes become slashes first, so both separate directories.
    const std::string normal = Path::normalized(path);
    const size_t slash = normal.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    directory = normal.substr(0, nameStart);
    const std::string fileName = normal.substr(nameStart);
    // The last dot decides: "dir/a.tar.gz" gives "dir/", "a.tar" and ".gz". The directory keeps
    // its slash and the extension its dot, so the three parts joined give the normalized path
    // again.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        name = fileName;
        return;
    }
    name = fileName.substr(0, dot);
    extension = fileName.substr(dot);
}

bool File::exists(const std::string& path) {
    struct stat info;
    return statOf(path, info) && !S_ISDIR(info.st_mode);
}

int64_t File::getSize(const std::string& path) {
    struct stat info;
    // -1 marks a failed lookup, as 0 is a valid size.
    if (!statOf(path, info)) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

bool File::remove(const std::string& path) { return exists(path) && ::unlink(path.c_str()) == 0; }

bool File::move(const std::string& from, const std::string& to) {
    // rename would silently replace an existing file, so a taken target is refused first.
    if (!exists(from) || to.empty() || Directory::exists(to) || exists(to)) {
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool File::copy(const std::string& from, const std::string& to) {
    if (!exists(from) || to.empty() || Directory::exists(to)) {
        return false;
    }
    if (exists(to) && !remove(to)) {
        return false;
    }
    const int64_t size = getSize(from);
    if (size < 0) {
        return false;
    }
    // A file of 150000 bytes goes through a 65536-byte buffer as 65536, 65536 and 18928 bytes. An
    // empty file gets an empty buffer, skips the loop and still creates the target.
    std::string buffer(static_cast<size_t>(std::min(size, kCopyBufferSize)), '\0');
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    int64_t remaining = size;
    while (remaining > 0) {
        // Capped by what remains, so bytes appended to the source after its size was taken are not
        // copied. fread may return less than wanted; the loop then goes on with the rest.
        const size_t wanted = static_cast<size_t>(std::min(remaining, static_cast<int64_t>(buffer.size())));
        const size_t got = std::fread(buffer.data(), 1, wanted, in);
        // A source that shrank (or a read error) yields nothing more: the
        // size taken at the start can no longer be reached.
        if (got == 0) {
            closeBoth(in, out);
            return false;
        }
        const size_t written = std::fwrite(buffer.data(), 1, got, out);
        if (written < got) {
            closeBoth(in, out);
            return false;
        }
        remaining -= static_cast<int64_t>(written);
    }
    return closeBoth(in, out);
}

std::string File::getMimeType(const std::string& path) {
    std::string directory;
    std::string name;
    std::string extension;
    splitPath(path, directory, name, extension);
    const auto& table = mimeTable();
    // "Photo.JPG" is looked up as ".jpg". A name without an extension searches for "", which is
    // not in the table, and gets the default.
    const auto it = table.find(strings::toLower(extension));
    return it != table.end() ? it->second : kDefaultMimeType;
}

}  // namespace ze::base::os
