#pragma once

// TunnelLocalMapDataRequest: the local map's source on a tunnel database, an
// SQLite file whose table "nts_tiles13" holds per level-13 tile one
// serialised TunnelDB.Links, the tile's road elements in delta-coded form.
// Each element is served twice, along its digitisation (direction false) and
// against it (direction true); the conversion is TunnelLinkConverter's. Its
// fingerprint is "tunnelDB". Caching, answers and failures:
// TileDatabaseSource.
//
// Threads: no lock; called under the local map's lock, which its answers
// re-enter.
//
// Example:
//   const boost::shared_ptr<TunnelLocalMapDataRequest> source = TunnelLocalMapDataRequest::create(path);
//   LocalMapImpl localMap(500, 300, source, storedState, &worker, adviceDatabasePath);

#include <boost/shared_ptr.hpp>

#include <string>

#include "LocalMap/TileDatabaseSource.h"
#include "positioning/TunnelDB.pb.h"

namespace ze::funit::positioning {

class TunnelLocalMapDataRequest : public TileDatabaseSource {
public:
    static constexpr const char* kFingerprint = "tunnelDB";

    // Opens the file at once; a file that does not open gives a source that
    // serves nothing (logged).
    static boost::shared_ptr<TunnelLocalMapDataRequest> create(const std::string& path);

    explicit TunnelLocalMapDataRequest(const std::string& path);
    ~TunnelLocalMapDataRequest() override;

private:
    bool convertTile(const TileRow& row, LinkTable& links) override;

    // Each tile's blob is parsed into this one message, which keeps what the
    // largest tile so far needed instead of allocating it again.
    TunnelDB::Links m_Tile;
};

}  // namespace ze::funit::positioning
