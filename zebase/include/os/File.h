#pragma once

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
};

}  // namespace ze::base::os
