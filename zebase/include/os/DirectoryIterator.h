#pragma once

// DirectoryIterator: the entries of one directory, files, directories or
// both, never "." and "..", in the order the directory yields them.
//
// Threads: one object belongs to one thread.
//
// Failure path: a path that is no directory, or one that cannot be opened,
// yields no entry at all.
//
// Example:
//   for (os::DirectoryIterator it(dir, true, false); it.isValid(); it.next()) {
//       names.push_back(it.getName());
//   }

#include <dirent.h>

#include <string>

#include "basics/NoCopy.h"

namespace ze::base::os {

class DirectoryIterator : private basics::NoCopy {
public:
    // Opens the directory when at least one kind is wanted and moves to the
    // first wanted entry.
    DirectoryIterator(const std::string& path, bool wantFiles, bool wantDirectories);
    ~DirectoryIterator();

    // Moves to the next wanted entry; false at the end (the stream is then
    // closed).
    bool next();

    // Whether there is a current entry; the getters below need one.
    bool isValid() const { return m_Entry != nullptr; }
    // The entry's bare name (no directory part).
    std::string getName() const;
    bool isDirectory() const;
    // A symbolic link, whatever it points to; a link is never a directory here.
    bool isLink() const;

private:
    void advance();
    void close();

    std::string m_Path;
    bool m_WantFiles;
    bool m_WantDirectories;
    DIR* m_Dir = nullptr;
    struct dirent* m_Entry = nullptr;
    // The entry's type; asked of the file system (without following a
    // link) where the directory does not say it.
    unsigned char m_Type = DT_UNKNOWN;
};

}  // namespace ze::base::os
