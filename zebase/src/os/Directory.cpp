/*
 * Directory operations over POSIX calls: creating, moving, measuring, listing, emptying and
 * deleting, plus disk space. Listing and measuring walk entries through DirectoryIterator, while
 * clear and remove open the top directory themselves and hand the descriptor to removeContents,
 * which recurses by descriptor rather than by path. exists follows links, so a link to a directory
 * passes it, and remove has to refuse such a link separately.
 */
#include "os/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>

#include "os/DirectoryEntry.h"
#include "os/DirectoryIterator.h"
#include "os/File.h"
#include "os/Path.h"
#include "strings/StringUtils.h"

namespace ze::base::os {

namespace {

constexpr size_t kCwdBufferSize = 4096;

// Removes everything inside the directory open as `fd` (which it takes over
// and closes). Each level is reached through its parent's descriptor and
// opened with O_NOFOLLOW, so nothing outside the tree is ever touched.
// Files go first, then subdirectories, then links.
bool removeContents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    // The stream owns fd from here on and closedir releases it; dirFd is only borrowed for the
    // calls below.
    const int dirFd = ::dirfd(dir);
    // Names are collected before anything is deleted, because readdir does not specify how it
    // treats entries removed during the scan.
    std::vector<std::string> directories;
    std::vector<std::string> links;
    std::vector<std::string> others;
    bool ok = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before the loop and again after the work on each entry.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (detail::isDotOrDotDot(entry->d_name)) {
            continue;
        }
        switch (detail::entryType(dirFd, entry)) {
            case DT_DIR:
                directories.emplace_back(entry->d_name);
                break;
            case DT_LNK:
                links.emplace_back(entry->d_name);
                break;
            default:
                others.emplace_back(entry->d_name);
                break;
        }
        errno = 0;
    }
    if (errno != 0) {
        ok = false;
    }
    // In these loops the system call stands left of &&, so an earlier failure never skips a later
    // removal.
    for (const std::string& name : others) {
        // Fails (EISDIR) for what has meanwhile become a directory.
        ok = ::unlinkat(dirFd, name.c_str(), 0) == 0 && ok;
    }
    for (const std::string& name : directories) {
        const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ok = false;
            continue;
        }
        // The recursion owns and closes sub whatever its result. This level's descriptor stays
        // open meanwhile, so a tree needs one descriptor per level of depth.
        if (removeContents(sub)) {
            ok = ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = false;
        }
    }
    for (const std::string& name : links) {
        ok = ::unlinkat(dirFd, name.c_str(), 0) == 0 && ok;
    }
    ::closedir(dir);
    return ok;
}

// A trailing "/" would make open follow a link named by the path.
std::string withoutTrailingSlashes(const std::string& path) {
    std::string out(path);
    // The size check keeps the root: "/" stays "/", while "a//" becomes "a".
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

bool listNames(const std::string& path, bool files, bool directories, const std::string* suffix,
               bool caseSensitive, std::vector<std::string>& names) {
    // Cleared before the check, so a false result leaves an empty list, not the caller's old
    // names.
    names.clear();
    if (!Directory::exists(path)) {
        return false;
    }
    for (DirectoryIterator it(path, files, directories); it.isValid(); it.next()) {
        std::string name = it.getName();
        // A null suffix means no filter; an empty directory still gives true.
        if (suffix == nullptr || strings::endsWith(name, *suffix, caseSensitive)) {
            names.push_back(std::move(name));
        }
    }
    return true;
}

}  // namespace

bool Directory::exists(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the missing parents too, each with the same mode, which the process umask narrows. An
// existing directory gives false, and a failure half way leaves the parents made so far.
bool Directory::create(const std::string& path, mode_t mode) {
    if (path.empty() || exists(path)) {
        return false;
    }
    std::vector<std::string> components;
    Path::split(path, components);
    std::string current;
    for (const std::string& component : components) {
        // The root is set directly because Path::append drops a component's leading slash, which
        // would turn "/a" into the relative "a".
        if (current.empty() && component == "/") {
            current = "/";
            continue;
        }
        Path::append(current, component);
        if (exists(current)) {
            continue;
        }
        // Another creator of the same path may have been quicker.
        if (::mkdir(current.c_str(), mode) != 0 && !(errno == EEXIST && exists(current))) {
            return false;
        }
    }
    return true;
}

std::string Directory::getCurrentDirectory() {
    char buffer[kCwdBufferSize];
    // A failure, including a path that does not fit the buffer, gives an empty string.
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

bool Directory::changeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

bool Directory::move(const std::string& from, const std::string& to) {
    // An existing target is refused here because rename itself could replace it. rename also fails
    // across file systems; nothing is copied instead.
    if (!exists(from) || to.empty() || exists(to) || File::exists(to)) {
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Sums st_size, not the blocks used on disk. Links are not descended into, since the iterator does
// not report them as directories, so a link cycle cannot make this recurse.
uint64_t Directory::getSize(const std::string& path) {
    uint64_t total = 0;
    for (DirectoryIterator it(path, true, true); it.isValid(); it.next()) {
        const std::string entry = path + "/" + it.getName();
        if (it.isDirectory()) {
            total += getSize(entry);
        } else {
            const int64_t size = File::getSize(entry);
            // File::getSize gives -1 for an entry it cannot look up, such as a broken link; cast
            // to unsigned, that would swamp the total.
            if (size > 0) {
                total += static_cast<uint64_t>(size);
            }
        }
    }
    return total;
}

// One matching entry is enough to decide. A path that is missing or not a directory yields no
// entry either and so counts as empty.
bool Directory::isEmpty(const std::string& path) { return !DirectoryIterator(path, true, true).isValid(); }

bool Directory::clear(const std::string& path) {
    if (!exists(path)) {
        return false;
    }
    // Opened without O_NOFOLLOW, so a link to a directory has its target emptied; the directory
    // itself stays.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && removeContents(fd);
}

bool Directory::remove(const std::string& path) {
    if (!exists(path)) {
        return false;
    }
    const std::string target = withoutTrailingSlashes(path);
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;  // a link, or gone meanwhile
    }
    // Compared in resolved form: getcwd resolves, and the path may be
    // relative or end in "/".
    const std::string cwd = getCurrentDirectory();
    char resolved[PATH_MAX];
    // The slash added to both sides makes only whole components match: "/a/b/" starts with "/a/",
    // but "/ab/" does not.
    if (!cwd.empty() && ::realpath(target.c_str(), resolved) != nullptr &&
        strings::startsWith(cwd + "/", std::string(resolved) + "/") && !changeDirectory("/")) {
        ::close(fd);
        return false;
    }
    return removeContents(fd) && ::rmdir(target.c_str()) == 0;
}

bool Directory::getFiles(const std::string& path, std::vector<std::string>& names) {
    return listNames(path, true, false, nullptr, true, names);
}

bool Directory::getDirectories(const std::string& path, std::vector<std::string>& names) {
    return listNames(path, false, true, nullptr, true, names);
}

bool Directory::getFilesWithSuffix(const std::string& path, const std::string& suffix, bool caseSensitive,
                                   std::vector<std::string>& names) {
    return listNames(path, true, false, &suffix, caseSensitive, names);
}

// One trailing slash is dropped first, so "/a/b/" gives "b"; a path without a slash is returned
// whole.
std::string Directory::getName(const std::string& path) {
    std::string rest(path);
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    const size_t slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// No separator is inserted: "/a/" with "_old" gives "/a_old", so text that names a child must
// bring its own slash.
std::string Directory::concat(const std::string& path, const std::string& text) {
    std::string out(path);
    if (!out.empty() && out.back() == '/') {
        out.pop_back();
    }
    return out + text;
}

bool Directory::getSpace(const std::string& path, uint64_t& free, uint64_t& total, uint64_t& available) {
    free = 0;
    total = 0;
    available = 0;
    struct statvfs info;
    if (path.empty() || ::statvfs(path.c_str(), &info) != 0) {
        return false;
    }
    // Block counts are in units of f_frsize. free includes blocks reserved for privileged
    // processes, available leaves them out.
    const uint64_t fragment = info.f_frsize;
    total = fragment * static_cast<uint64_t>(info.f_blocks);
    free = fragment * static_cast<uint64_t>(info.f_bfree);
    available = fragment * static_cast<uint64_t>(info.f_bavail);
    return true;
}

}  // namespace ze::base::os
