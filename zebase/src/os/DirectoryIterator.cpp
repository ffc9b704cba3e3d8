/*
 * Walks one directory level with readdir, stopping only at entries of the wanted kinds. The
 * constructor already moves to the first match, so callers test validity before they call next;
 * the stream is closed as soon as the entries run out.
 */
#include "os/DirectoryIterator.h"

#include "os/Directory.h"
#include "os/DirectoryEntry.h"

namespace ze::base::os {

DirectoryIterator::DirectoryIterator(const std::string& path, bool wantFiles, bool wantDirectories)
    : m_Path(path), m_WantFiles(wantFiles), m_WantDirectories(wantDirectories) {
    if ((wantFiles || wantDirectories) && Directory::exists(path)) {
        m_Dir = ::opendir(path.c_str());
        advance();
    }
}

DirectoryIterator::~DirectoryIterator() { close(); }

bool DirectoryIterator::next() {
    advance();
    return isValid();
}

std::string DirectoryIterator::getName() const { return m_Entry != nullptr ? m_Entry->d_name : ""; }

bool DirectoryIterator::isDirectory() const { return m_Entry != nullptr && m_Type == DT_DIR; }

bool DirectoryIterator::isLink() const { return m_Entry != nullptr && m_Type == DT_LNK; }

void DirectoryIterator::advance() {
    m_Entry = nullptr;
    if (m_Dir == nullptr) {
        return;
    }
    while (struct dirent* entry = ::readdir(m_Dir)) {
        if (detail::isDotOrDotDot(entry->d_name)) {
            continue;
        }
        const unsigned char type = detail::entryType(::dirfd(m_Dir), entry);
        // Whatever is not a directory counts as a file here, links and entries of unknown type
        // included.
        const bool directory = type == DT_DIR;
        if ((directory && m_WantDirectories) || (!directory && m_WantFiles)) {
            // The entry lives in the stream's storage and lasts only until the next readdir or
            // closedir, which is why close also resets m_Entry.
            m_Entry = entry;
            m_Type = type;
            return;
        }
    }
    close();
}

void DirectoryIterator::close() {
    if (m_Dir != nullptr) {
        ::closedir(m_Dir);
        m_Dir = nullptr;
    }
    m_Entry = nullptr;
}

}  // namespace ze::base::os
