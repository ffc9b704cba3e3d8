// Writes a level-13 tile database of the synthetic road network
// (test/SyntheticTileDatabase.h) for runs on a map database:
//
//   funit_positioning_make_tile_db [--tunnel] [--crossings N] [--spacing M]
//                                  [--origin LON,LAT] [--first-id ID] FILE
//
// A local-map database by default ("localmap_database" of section
// "Positioning"), a tunnel database with --tunnel ("tunnel_database"). The
// defaults give an 8 x 8 grid 400 m apart from 13.40 E, 52.50 N, about
// 2.8 km square. Prints what it wrote; exits 2 on bad arguments, 1 when the
// file cannot be written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test/SyntheticTileDatabase.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: funit_positioning_make_tile_db [--tunnel] [--crossings N] [--spacing M] "
                 "[--origin LON,LAT] [--first-id ID] FILE\n");
    return 2;
}

bool parseNumber(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(value);
}

}  // namespace

int main(int argc, char** argv) {
    ze::test::SyntheticLayout layout;
    bool tunnel = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0.0;
        if (arg == "--tunnel") {
            tunnel = true;
        } else if (arg == "--crossings" && hasValue && parseNumber(argv[++i], number) && number >= 2 &&
                   number <= 1000 && number == static_cast<int>(number)) {
            layout.m_Crossings = static_cast<int>(number);
        } else if (arg == "--spacing" && hasValue && parseNumber(argv[++i], number) && number >= 10 &&
                   number <= 100000) {
            layout.m_Spacing = number;
        } else if (arg == "--first-id" && hasValue && parseNumber(argv[++i], number) && number >= 0 && number <= 1e15 &&
                   number == static_cast<double>(static_cast<uint64_t>(number))) {
            layout.m_FirstId = static_cast<uint64_t>(number);
        } else if (arg == "--origin" && hasValue) {
            const std::string value = argv[++i];
            const size_t comma = value.find(',');
            double lon = 0.0;
            double lat = 0.0;
            if (comma == std::string::npos || !parseNumber(value.substr(0, comma), lon) ||
                !parseNumber(value.substr(comma + 1), lat) || lon < -180 || lon >= 180 || lat < -80 || lat > 80) {
                return usage();
            }
            layout.m_Longitude = lon;
            layout.m_Latitude = lat;
        } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty()) {
        return usage();
    }

    const std::vector<ze::test::SyntheticRoad> roads = ze::test::syntheticRoads(layout);
    std::string error;
    size_t tiles = 0;
    const bool written =
        tunnel ? ze::test::writeTunnelTileDatabase(path, roads, error, &tiles)
               : ze::test::writeLocalMapTileDatabase(path, ze::test::syntheticLinks(roads), error, &tiles);
    if (!written) {
        std::fprintf(stderr, "funit_positioning_make_tile_db: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %s database, %zu roads, %zu tiles, %d x %d crossings %.0f m apart from %.6f E %.6f N\n",
                path.c_str(), tunnel ? "tunnel" : "local-map", roads.size(), tiles, layout.m_Crossings,
                layout.m_Crossings, layout.m_Spacing, layout.m_Longitude, layout.m_Latitude);
    return 0;
}
