/*
 * Path handling on plain strings, plus the choice of a temporary directory and random names. Apart
 * from reading environment variables nothing is looked up, so results need not exist. split and
 * joinAll are near inverses, both relying on "/" as a first component of its own for absolute
 * paths. Random names draw on the process-wide std::rand, seeded once during static
 * initialization.
 */
#include "os/Path.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "os/Environment.h"

namespace ze::base::os {

namespace {

// Rotates left by 7 and then mixes in the value, so high bits return at the bottom instead of
// being lost: 0x80000000 becomes 0x40 before the XOR.
uint32_t mixSeed(uint32_t hash, uint32_t value) { return ((hash << 7) | (hash >> 25)) ^ value; }

int g_SeedAnchorA;
int g_SeedAnchorB;
int g_SeedAnchorC;

template <class T>
uint32_t addressBits(const T* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// Only has to differ from run to run: addresses move with ASLR, the time
// with the start.
uint32_t makeSeed() {
    int onStack = 0;
    uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
    seed = mixSeed(seed, addressBits(&onStack));
    seed = mixSeed(seed, addressBits(&g_SeedAnchorA));
    seed = mixSeed(seed, addressBits(&g_SeedAnchorB));
    void* heap = std::malloc(1);
    seed = mixSeed(seed, addressBits(heap));
    std::free(heap);
    seed = mixSeed(seed, addressBits(&g_SeedAnchorC));
    seed = mixSeed(seed, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&mixSeed)));
    return seed;
}

const bool g_Seeded = [] {
    std::srand(makeSeed());
    return true;
}();

}  // namespace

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
    // A second part that starts with a dot is attached without a slash, as an extension:
    // "a/report" and ".txt" give "a/report.txt". append has no such rule.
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
    // One leading slash of the component is dropped even when path is empty, so "" and "/b" give
    // "b".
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
    // The first component is copied, not appended, because append would strip the slash of an
    // absolute path.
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
        // Empty pieces are skipped, so "/a//b/" gives "/", "a" and "b".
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

std::string Path::getTempDirectory(const std::string& configured) {
    if (!configured.empty()) {
        return configured;
    }
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        std::string value = Environment::get(name);
        // An empty variable is passed over just like an unset one.
        if (!value.empty()) {
            return value;
        }
    }
    return "/tmp";
}

std::string Path::makeRandomName(const std::string& pattern) {
    static const char kDigits[] = "0123456789abcdef";
    (void)g_Seeded;
    std::string name(pattern);
    for (char& c : name) {
        if (c == '%') {
            // Each % becomes one hex digit, so "t%%%%" has 65536 possible results. Names can
            // repeat; the caller has to deal with one already taken.
            c = kDigits[std::rand() & 0xF];
        }
    }
    return name;
}

}  // namespace ze::base::os
