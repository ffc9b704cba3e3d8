#pragma once

// A synthetic road network and the level-13 tile databases made of it, for
// the map sources' tests and benchmarks, end-to-end runs and the stand-alone
// service (through the program funit_positioning_make_tile_db).
//
// The network is a square grid of crossings joined by roads, the same for
// the same layout on every run and machine: east-west roads of odd rows and
// north-south roads of every third column bow out in a gentle curve (an
// eighth of the spacing at their middle), north-south roads of columns 1, 5,
// 9, ... are one way along their digitisation (northward) and those of
// columns 3, 7, 11, ... one way against it (southward), rows 0, 4, 8, ...
// are main roads (class 2, 70 km/h, two lanes; the others class 4, 50 km/h,
// one lane), and left out east-west roads west of the middle column make T
// junctions on the rows 1, 4, 7, ... Road ids are firstId, firstId + 1, ...
// in the order east-west, then north-south road of each crossing, crossings
// row by row from the south-west.
//
// A local-map database holds every road as two LocalMap links, one per
// direction (travel direction relative to each link's own shape), each link
// knowing the links that leave its end (next) and its start (previous),
// U-turns left out; a tunnel database holds every road once, delta-coded,
// with the roads met at its ends. Either way a tile holds every element
// whose box overlaps it, and the row's tile_id is the table's integer key.
//
// Needs the positioning library (link ze_testsupport_tiledb).
// Threads: plain functions; calls writing different files may run at once.
//
// Example:
//   const std::vector<ze::test::SyntheticRoad> roads = ze::test::syntheticRoads(ze::test::SyntheticLayout());
//   std::string error;
//   ASSERT_TRUE(ze::test::writeLocalMapTileDatabase(dir.path("map.db"), ze::test::syntheticLinks(roads), error))
//       << error;

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geo/Wgs84.h"
#include "positioning/LocalMap.pb.h"

namespace ze::test {

struct SyntheticLayout {
    double m_Longitude = 13.40;  // the south-west crossing, degrees
    double m_Latitude = 52.50;
    int m_Crossings = 8;       // per side, at least 2
    double m_Spacing = 400.0;  // metres between neighbouring crossings
    uint64_t m_FirstId = 1000;
};

struct SyntheticRoad {
    uint64_t m_Id = 0;
    int m_From = 0;  // crossing numbers, row by row from the south-west
    int m_To = 0;
    uint32_t m_TravelDirection = 3;  // 1 along the shape only, 2 against it, 3 both
    uint32_t m_RoadClass = 4;
    std::vector<ze::nav::geo::Wgs84> m_Shape;  // from crossing m_From to m_To
};

// The position of a crossing of the layout.
ze::nav::geo::Wgs84 syntheticCrossing(const SyntheticLayout& layout, int column, int row);

std::vector<SyntheticRoad> syntheticRoads(const SyntheticLayout& layout);

// Both directed links of every road, in road order, along before against.
std::vector<LocalMap::Link> syntheticLinks(const std::vector<SyntheticRoad>& roads);

// Writes a fresh database at path (a file there is replaced). False with the
// reason in error when it cannot be written. tiles, when given, receives
// the number of rows written.
[[nodiscard]] bool writeLocalMapTileDatabase(const std::string& path, const std::vector<LocalMap::Link>& links,
                                             std::string& error, size_t* tiles = nullptr);
[[nodiscard]] bool writeTunnelTileDatabase(const std::string& path, const std::vector<SyntheticRoad>& roads,
                                           std::string& error, size_t* tiles = nullptr);

}  // namespace ze::test
