/*
 * Describes the eight local map requests for the IPC layer: the number and name of each, the
 * messages and parameters it carries and what its result holds. The constructor fills in the
 * descriptions and then registers them, and instance() hands out one shared copy built on first
 * use. The message arguments are protobuf default instances, which stand for a type and carry no
 * data.
 */
#include "LocalMap/LocalMapIPCDescription.h"

#include "positioning/Base.pb.h"
#include "positioning/LocalMap.pb.h"

namespace ze::funit::positioning {

using ze::base::ipc::RequestDescription;

namespace {

// Shape of the "which ids lie around here" requests: a position message, then one unsigned 32-bit
// number, answered by a single message holding the ids.
void areaQuery(RequestDescription& request, const google::protobuf::MessageLite& answer) {
    request.addMessage(&Base::Position::default_instance());
    request.addParameter(IPC::DataDescription::TYPE_UINT32);
    request.getResults().addMessage(&answer);
}

// Shape of the follow-up requests: the id vector that an area query answers with is sent back here
// to get the elements themselves.
void elementQuery(RequestDescription& request, const google::protobuf::MessageLite& ids,
                  const google::protobuf::MessageLite& answer) {
    request.addMessage(&ids);
    request.getResults().addMessage(&answer);
}

}  // namespace

// The first call builds the object, and C++ makes the other threads wait until that is done.
const LocalMapIPCDescription& LocalMapIPCDescription::instance() {
    // Never destroyed: a transport thread may still compare packets with it
    // while the process exits.
    static const LocalMapIPCDescription* const s_Instance = new LocalMapIPCDescription();
    return *s_Instance;
}

LocalMapIPCDescription::LocalMapIPCDescription()
    : m_RequestLinkIdsInArea("requestLinkIdsInArea", 0),
      m_RequestLinks("requestLinks", 1),
      m_RequestAreaIdsInArea("requestAreaIdsInArea", 2),
      m_RequestAreas("requestAreas", 3),
      m_RequestTestOffMap("requestTestOffMap", 4),
      m_RequestDbFingerprint("requestDbFingerprint", 5),
      m_RequestPoiIdsInArea("requestPoiIdsInArea", 6),
      m_RequestPois("requestPois", 7) {
    areaQuery(m_RequestLinkIdsInArea, LocalMap::LinkIdVector::default_instance());
    elementQuery(m_RequestLinks, LocalMap::LinkIdVector::default_instance(), LocalMap::LinkVector::default_instance());
    areaQuery(m_RequestAreaIdsInArea, LocalMap::AreaIdVector::default_instance());
    elementQuery(m_RequestAreas, LocalMap::AreaIdVector::default_instance(), LocalMap::AreaVector::default_instance());
    m_RequestTestOffMap.addMessage(&Base::Position::default_instance());
    m_RequestTestOffMap.addResult(IPC::DataDescription::TYPE_BYTE);
    m_RequestDbFingerprint.addResult(IPC::DataDescription::TYPE_STRING);
    areaQuery(m_RequestPoiIdsInArea, LocalMap::PoiIdVector::default_instance());
    elementQuery(m_RequestPois, LocalMap::PoiIdVector::default_instance(), LocalMap::PoiVector::default_instance());
    // Registered in the order of their numbers, 0 to 7, once their contents are complete.
    for (const RequestDescription* request :
         {&m_RequestLinkIdsInArea, &m_RequestLinks, &m_RequestAreaIdsInArea, &m_RequestAreas, &m_RequestTestOffMap,
          &m_RequestDbFingerprint, &m_RequestPoiIdsInArea, &m_RequestPois}) {
        addRequest(*request);
    }
}

}  // namespace ze::funit::positioning
