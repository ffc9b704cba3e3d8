#pragma once

// LocalMapDatabaseRequest: the local map's source on an exported local-map
// database, an SQLite file whose table "nts_tiles13" holds per level-13 tile
// one serialised LocalMap.LogData; its links (and nothing else of it) are
// served, each under its own id, the first of an id in a tile kept. Its
// fingerprint is empty. Caching, answers and failures: TileDatabaseSource.
//
// Threads: no lock; called under the local map's lock, which its answers
// re-enter.
//
// Example:
//   const boost::shared_ptr<LocalMapDatabaseRequest> source = LocalMapDatabaseRequest::create(path);
//   LocalMapImpl localMap(500, 300, source, storedState, &worker, adviceDatabasePath);

#include <boost/shared_ptr.hpp>

#include <string>

#include "LocalMap/TileDatabaseSource.h"

namespace ze::funit::positioning {

class LocalMapDatabaseRequest : public TileDatabaseSource {
public:
    // Opens the file at once; a file that does not open gives a source that
    // serves nothing (logged).
    static boost::shared_ptr<LocalMapDatabaseRequest> create(const std::string& path);

    explicit LocalMapDatabaseRequest(const std::string& path);
    ~LocalMapDatabaseRequest() override;

private:
    bool convertTile(const TileRow& row, LinkTable& links) override;
};

}  // namespace ze::funit::positioning
