/*
 * Turns rows of a tile database into links: the bytes of a row are parsed as one LogData message,
 * and each link in it goes through addLink into the caller's table.
 */
#include "LocalMap/LocalMapDatabaseRequest.h"

#include <boost/make_shared.hpp>

#include <climits>

namespace ze::funit::positioning {

boost::shared_ptr<LocalMapDatabaseRequest> LocalMapDatabaseRequest::create(const std::string& path) {
    return boost::make_shared<LocalMapDatabaseRequest>(path);
}

LocalMapDatabaseRequest::LocalMapDatabaseRequest(const std::string& path)
    : TileDatabaseSource("ze::funit::positioning::LocalMapDatabaseRequest", path, std::string()) {}

LocalMapDatabaseRequest::~LocalMapDatabaseRequest() = default;

bool LocalMapDatabaseRequest::convertTile(const TileRow& row, LinkTable& links) {
    // On the tile's arena, where the links keep their messages.
    auto* data = google::protobuf::Arena::CreateMessage<LocalMap::LogData>(row.m_Arena.get());
    // ParseFromArray takes an int, so a larger size is refused before the cast could change it. A
    // failure leaves links as it was, since nothing is added until the whole tile has parsed.
    if (row.m_Size > static_cast<size_t>(INT_MAX) || !data->ParseFromArray(row.m_Data, static_cast<int>(row.m_Size))) {
        return false;
    }
    for (const LocalMap::Link& message : data->links()) {
        addLink(row, message, links);
    }
    return true;
}

}  // namespace ze::funit::positioning
