/*
 * Turns area ids into lookup keys and back; the id takes the low 16 bits of the reference: 0x12345
 * gives 0x2345.
 */
#include "LocalMap/AdviceKeys.h"

namespace ze::funit::positioning {

uint64_t adviceAreaKey(const LocalMap::AreaId& areaId) {
    return adviceAreaKey(areaId.tile(), areaId.id());
}

LocalMap::AreaId adviceAreaId(uint32_t tile, uint64_t areaReference) {
    LocalMap::AreaId areaId;
    areaId.set_tile(tile);
    areaId.set_uri(kAdviceAreaUri);
    areaId.set_id(static_cast<uint32_t>(areaReference & 0xFFFFu));
    return areaId;
}

}  // namespace ze::funit::positioning
