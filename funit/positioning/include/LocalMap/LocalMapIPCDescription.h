#pragma once

// LocalMapIPCDescription: the requests of the local-map service, the process
// that serves map data to the local map over IPC. Each request carries a
// session number that comes back with its answer:
//
//   id  name                     parameters                   answer
//   0   "requestLinkIdsInArea"   Base.Position, uint32 radius LocalMap.LinkIdVector
//   1   "requestLinks"           LocalMap.LinkIdVector        LocalMap.LinkVector
//   2   "requestAreaIdsInArea"   Base.Position, uint32 radius LocalMap.AreaIdVector
//   3   "requestAreas"           LocalMap.AreaIdVector        LocalMap.AreaVector
//   4   "requestTestOffMap"      Base.Position                one byte, not 0: off the map
//   5   "requestDbFingerprint"   none                         text
//   6   "requestPoiIdsInArea"    Base.Position, uint32 radius LocalMap.PoiIdVector
//   7   "requestPois"            LocalMap.PoiIdVector         LocalMap.PoiVector
//
// One object for the process, built on first use and read-only afterwards;
// the client (LocalMapClient) and test services compare packets with its
// members by id.
//
// Threads: any, once built.
//
// Example:
//   const LocalMapIPCDescription& service = LocalMapIPCDescription::instance();
//   ze::base::ipc::IPCEncoder request(service.m_RequestDbFingerprint, session);

#include "ipc/IPCDescription.h"

namespace ze::funit::positioning {

class LocalMapIPCDescription : public ze::base::ipc::IPCDescription {
public:
    static const LocalMapIPCDescription& instance();

    ze::base::ipc::RequestDescription m_RequestLinkIdsInArea;
    ze::base::ipc::RequestDescription m_RequestLinks;
    ze::base::ipc::RequestDescription m_RequestAreaIdsInArea;
    ze::base::ipc::RequestDescription m_RequestAreas;
    ze::base::ipc::RequestDescription m_RequestTestOffMap;
    ze::base::ipc::RequestDescription m_RequestDbFingerprint;
    ze::base::ipc::RequestDescription m_RequestPoiIdsInArea;
    ze::base::ipc::RequestDescription m_RequestPois;

private:
    LocalMapIPCDescription();
};

}  // namespace ze::funit::positioning
