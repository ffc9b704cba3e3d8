#pragma once

#include <string>
#include <vector>

namespace ze::base::os {

// Path strings with "/" as separator, the temporary directory and random
// names. Nothing here touches the file system, and "." and ".." are
// components like any other.
//
// Threads: any thread. getTempDirectory reads the environment, which must not
// change meanwhile (Environment::set is not safe against readers);
// makeRandomName draws from the C library's generator, seeded once at load.
//
// Example:
//   std::string path = Path::join(dir, "state");
//   Path::append(path, ".bin");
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

    // The directory for temporary files: `configured` (section "main", key
    // "path_temp", read by the caller: configuration is a layer above this
    // one) when it is not empty, else the first non-empty of the environment
    // variables "TMPDIR", "TMP" and "TEMP", else "/tmp".
    static std::string getTempDirectory(const std::string& configured);

    // The pattern with every "%" replaced by a lower-case hexadecimal digit
    // from the C library's rand. Only a name: whoever creates a file or
    // directory under a guessable name uses mkstemp or mkdtemp instead.
    static std::string makeRandomName(const std::string& pattern);
};

}  // namespace ze::base::os
