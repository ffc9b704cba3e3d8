#include "os/Path.h"

#include <algorithm>

namespace ze::base::os {

bool Path::isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string Path::join(const std::string& first, const std::string& second) {
    if (first.empty()) {
        return second;
    }
    if (second.empty()) {
        return first;
    }
    std::string out(first);
    if (out.back() == '/') {
        out.pop_back();
    }
    const size_t skip = second[0] == '/' ? 1 : 0;
    if (second.compare(skip, 1, ".") != 0) {
        out += '/';
    }
    out.append(second, skip, std::string::npos);
    return out;
}

void Path::append(std::string& path, const std::string& component) {
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    const size_t skip = !component.empty() && component[0] == '/' ? 1 : 0;
    path.append(component, skip, std::string::npos);
}

void Path::appendAll(std::string& path, const std::vector<std::string>& components) {
    for (const std::string& component : components) {
        append(path, component);
    }
}

std::string Path::joinAll(const std::vector<std::string>& components) {
    if (components.empty()) {
        return std::string();
    }
    std::string out(components.front());
    for (size_t i = 1; i < components.size(); ++i) {
        append(out, components[i]);
    }
    return out;
}

void Path::split(const std::string& path, std::vector<std::string>& components) {
    components.clear();
    if (isAbsolute(path)) {
        components.emplace_back("/");
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            components.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
}

void Path::normalizeSeparators(std::string& path) {
    std::replace(path.begin(), path.end(), '\\', '/');
}

std::string Path::normalized(const std::string& path) {
    std::string out(path);
    normalizeSeparators(out);
    return out;
}

}  // namespace ze::base::os
