// Loading a 1 MiB configuration file, side by side in one run, min and
// median over several rounds: the loader (ConfigurationImpl::loadFile)
// against the floor of any such loader, a getline + split at "=" + trim into
// a map of maps of the same file; with the allocations per line of each.
// Build in release and run: prints milliseconds per load.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "config/ConfigurationImpl.h"
#include "log/LogHelper.h"
#include "test/BenchRounds.h"

namespace {

std::atomic<long> g_Allocations{0};

}  // namespace

// Counts what the C++ side allocates.
void* operator new(std::size_t size) {
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Sections of keys with plain values, a comment now and then: what the
// system's configuration files look like, repeated up to 1 MiB.
std::string configurationText(size_t bytes, size_t& lines) {
    std::string text;
    lines = 0;
    char line[128];
    for (int section = 0; text.size() < bytes; ++section) {
        std::snprintf(line, sizeof line, "[Section%03d]\n", section);
        text += line;
        ++lines;
        for (int key = 0; key < 200 && text.size() < bytes; ++key) {
            if (key % 25 == 0) {
                text += "# the settings of this part of the system\n";
                ++lines;
            }
            std::snprintf(line, sizeof line, "key_%04d = value %d of the section %d, with some text\n", key,
                          key * 7, section);
            text += line;
            ++lines;
        }
    }
    return text;
}

void trim(std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(s.find_last_not_of(" \t\r") + 1);
    s.erase(0, first);
}

// The floor: what any line-by-line loader must do at least.
size_t floorLoad(const std::string& path) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::ifstream in(path);
    std::string line;
    std::string current = "main";
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        trim(key);
        trim(value);
        sections[current][key] = value;
    }
    return sections.size();
}

size_t loaderLoad(const std::string& path) {
    ze::base::config::ConfigurationImpl configuration;
    if (!configuration.loadFile(path, false)) {
        std::printf("  the loader failed\n");
    }
    return configuration.sectionCount();
}

// The figure of a load and what it allocated.
void measure(ze::test::BenchRounds& figure, long& allocations, size_t (*load)(const std::string&),
             const std::string& path, size_t& sections) {
    const long before = g_Allocations.load();
    const auto start = Clock::now();
    sections = load(path);
    figure.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    allocations = g_Allocations.load() - before;
}

}  // namespace

int main() {
    ze::base::log::LogHelper::setOutput(0);
    char dir[] = "/tmp/ze_config_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(dir) + "/large.ini";
    size_t lines = 0;
    const std::string text = configurationText(1024 * 1024, lines);
    std::ofstream(path, std::ios::binary) << text;

    constexpr int kRounds = 9;
    ze::test::BenchRounds loader("loader (loadFile)");
    ze::test::BenchRounds floor("getline + split + map of maps");
    ze::test::BenchRounds warmUp("");
    long loaderAllocations = 0;
    long floorAllocations = 0;
    size_t loaderSections = 0;
    size_t floorSections = 0;
    // The file in the page cache first.
    measure(warmUp, loaderAllocations, loaderLoad, path, loaderSections);
    for (int round = 0; round < kRounds; ++round) {
        measure(loader, loaderAllocations, loaderLoad, path, loaderSections);
        measure(floor, floorAllocations, floorLoad, path, floorSections);
    }
    std::remove(path.c_str());
    rmdir(dir);

    auto perLine = [&](long allocations) {
        static char note[64];
        std::snprintf(note, sizeof note, "%.2f allocations per line",
                      static_cast<double>(allocations) / static_cast<double>(lines));
        return note;
    };
    std::printf("configuration load: %zu bytes, %zu lines, %zu and %zu sections, %d rounds: min / median ms\n",
                text.size(), lines, loaderSections, floorSections, kRounds);
    ze::test::printRow(loader, perLine(loaderAllocations));
    ze::test::printRow(floor, perLine(floorAllocations));
    ze::test::printRatio("ratio loader / floor", loader, floor, "at most 1.5");
    return 0;
}
