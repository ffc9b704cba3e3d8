#pragma once

// AdviceKeys: how the advice file's links and areas are keyed. Advice
// elements live in their own part of the 64-bit id space, marked by 0x4000 in
// the top 16 bits, so that they never meet the ids of the map database; the
// NDS level-13 tile id sits in bits 16 to 47 and the element's number below.
//
// Pure functions; any thread.
//
// Example (link reference 5 of tile 0x12345):
//   adviceLinkId(0x12345, 5) == 0x4000000123450005
//   adviceAreaKey(0x12345, 7) == 0x4000000123450007

#include <cstdint>

#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

constexpr uint64_t kAdviceIdMark = uint64_t{0x4000} << 48;
// The update region (AreaId.uri) of every advice area.
constexpr uint32_t kAdviceAreaUri = 0x4000;

// The tile shifted into bits 16 to 47, with the advice mark.
constexpr uint64_t adviceTileBaseKey(uint32_t tile) {
    return (uint64_t{tile} << 16) | kAdviceIdMark;
}

// The key of an area by its tile and number (the update region takes no
// part). The number is or-ed in whole, as stored.
constexpr uint64_t adviceAreaKey(uint32_t tile, uint32_t id) {
    return adviceTileBaseKey(tile) | id;
}
uint64_t adviceAreaKey(const LocalMap::AreaId& areaId);

// A tile's link reference as a link id. A reference that already is a full
// advice id comes out unchanged.
constexpr uint64_t adviceLinkId(uint32_t tile, uint64_t linkReference) {
    return adviceTileBaseKey(tile) | linkReference;
}

// The id an area query answers for an area reference found in a tile: that
// tile, the advice update region and the low 16 bits of the reference.
LocalMap::AreaId adviceAreaId(uint32_t tile, uint64_t areaReference);

// A tile may refer to its elements by their full keys or by numbers relative
// to the tile. A reference carrying the advice mark is a full key and stays
// as it is (whichever tile it names); any other is or-ed into the tile's base
// key.
constexpr uint64_t resolveAdviceReference(uint32_t tile, uint64_t reference) {
    return (reference >> 48) == (kAdviceIdMark >> 48) ? reference : adviceTileBaseKey(tile) | reference;
}

// The tile a full key names (bits 16 to 47).
constexpr uint32_t adviceKeyTile(uint64_t key) {
    return static_cast<uint32_t>(key >> 16);
}

}  // namespace ze::funit::positioning
