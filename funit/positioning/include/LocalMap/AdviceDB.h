#pragma once

// AdviceDB: a small set of extra links and areas (the advice data) from one
// file holding a serialised LocalMap.AdviceTileSet, which the local map
// merges with what its real source delivers. Read once into memory, it then
// answers every request at once, inside the call, under session 0x7fff;
// without a response sink the answer is dropped. It serves links and areas:
// points of interest come as empty lists, the off-map test as false, the
// fingerprint as the empty text (LocalMapDataSource). Advice link ids carry 0x4000
// in their top 16 bits and advice areas the update region 0x4000
// (AdviceKeys). A tile record may refer to its elements by full keys or by
// numbers relative to the tile; both are understood alike by the load check
// and the queries.
//
// Threads: no lock of its own. The local map calls it under its own lock;
// after the load the tables only are read.
//
// Failure path of load: a missing or empty file leaves it empty without a
// word; a file that cannot be opened, read or parsed leaves it empty with an
// error line; references that lead nowhere are counted in one error line
// and skipped by the queries.
//
// Example:
//   AdviceDB advice;
//   advice.setResponse(&localMap);
//   advice.load("/data/advice.bin");
//   advice.requestLinkIdsInArea(position, 500.0);  // answered before it returns

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LocalMap/IArea.h"
#include "LocalMap/ILink.h"
#include "LocalMap/LocalMapDataSource.h"
#include "log/Context.h"

namespace ze::funit::positioning {

class AdviceDB : public LocalMapDataSource {
public:
    AdviceDB();
    ~AdviceDB() override;
    AdviceDB(const AdviceDB&) = delete;
    AdviceDB& operator=(const AdviceDB&) = delete;

    int requestLinkIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestLinks(const std::vector<LocalMap::LinkId>& ids) override;
    int requestAreaIdsInArea(const ze::nav::geo::LLA& centre, double radius) override;
    int requestAreas(const std::vector<LocalMap::AreaId>& ids) override;

    // Empties the tables and fills them from the file (an empty path, a
    // directory or a missing file count as none).
    void load(const std::string& path);

    size_t getLinkCount() const { return m_Links.size(); }
    size_t getAreaCount() const { return m_Areas.size(); }

private:
    struct TileRefs {
        std::vector<uint64_t> m_LinkRefs;
        std::vector<uint64_t> m_AreaRefs;
    };

    void fill(const std::string& bytes, const std::string& path);
    // The query box's tiles present in the index, in the order of the tiles.
    template <class Visit>
    void forEachTile(const ze::nav::geo::LLA& centre, double radius, Visit visit) const;

    ze::base::log::ContextStandard m_Log;
    std::map<uint32_t, TileRefs> m_Tiles;
    std::map<uint64_t, boost::shared_ptr<ILink>> m_Links;
    std::map<uint64_t, boost::shared_ptr<IArea>> m_Areas;
};

}  // namespace ze::funit::positioning
