#pragma once

#include <string>
#include <vector>

namespace ze::base::os {

// Path strings with "/" as separator. Pure string work: nothing here touches
// the file system, and "." and ".." are components like any other.
class Path {
public:
    Path() = delete;

    static bool isAbsolute(const std::string& path);

    // first and second with one "/" between them. A second part that begins
    // with "." is a suffix glued to the first: join("name", ".bin") gives
    // "name.bin". When one part is empty, the other.
    static std::string join(const std::string& first, const std::string& second);

    // In place: a "/" unless the path is empty or ends with one, then the
    // component without one leading "/".
    static void append(std::string& path, const std::string& component);
    static void appendAll(std::string& path, const std::vector<std::string>& components);
    // The first component followed by append of each further one.
    static std::string joinAll(const std::vector<std::string>& components);

    // The non-empty components between separators; an absolute path starts
    // with the component "/".
    static void split(const std::string& path, std::vector<std::string>& components);

    // Every "\" becomes "/".
    static void normalizeSeparators(std::string& path);
    static std::string normalized(const std::string& path);
};

}  // namespace ze::base::os
