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
    LocalMap::LogData data;
    if (row.m_Size > static_cast<size_t>(INT_MAX) || !data.ParseFromArray(row.m_Data, static_cast<int>(row.m_Size))) {
        return false;
    }
    for (const LocalMap::Link& message : data.links()) {
        addLink(message, links);
    }
    return true;
}

}  // namespace ze::funit::positioning
