#include "os/File.h"

#include "os/Path.h"

namespace ze::base::os {

void File::splitPath(const std::string& path, std::string& directory, std::string& name,
                     std::string& extension) {
    directory.clear();
    name.clear();
    extension.clear();
    if (path.empty()) {
        return;
    }
    const std::string normal = Path::normalized(path);
    const size_t slash = normal.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    directory = normal.substr(0, nameStart);
    const std::string fileName = normal.substr(nameStart);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        name = fileName;
        return;
    }
    name = fileName.substr(0, dot);
    extension = fileName.substr(dot);
}

}  // namespace ze::base::os
