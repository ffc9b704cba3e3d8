/*
 * Keeps events and requests in maps by id, and lists of typed parameters. A message parameter has
 * two parts, an entry in the list and a prototype stored under that entry's position, which
 * addMessage fills together. Lookups by id return pointers into IPCDescription's own maps, or null
 * for an unknown id.
 */
#include "ipc/IPCDescription.h"

#include <google/protobuf/message_lite.h>

#include "log/LogAssertions.h"

namespace ze::base::ipc {

ParameterDescription::ParameterDescription()
    : m_DataDescription(std::make_unique<std::vector<IPC::DataDescription>>()) {
    ZE_ASSERT_FATAL(m_DataDescription != 0);
}

// The copy gets its own list, but the prototypes are plain pointers shared with the source, so
// they must outlive both.
ParameterDescription::ParameterDescription(const ParameterDescription& other)
    : m_DataDescription(std::make_unique<std::vector<IPC::DataDescription>>(*other.m_DataDescription)),
      m_Prototypes(other.m_Prototypes) {}

ParameterDescription& ParameterDescription::operator=(const ParameterDescription& other) {
    if (this != &other) {
        *m_DataDescription = *other.m_DataDescription;
        m_Prototypes = other.m_Prototypes;
    }
    return *this;
}

ParameterDescription::~ParameterDescription() = default;

void ParameterDescription::add(IPC::DataDescription::Type type) {
    IPC::DataDescription entry;
    entry.set_type(type);
    m_DataDescription->push_back(entry);
}

void ParameterDescription::addMessage(const google::protobuf::MessageLite* prototype) {
    if (prototype == nullptr) {
        return;
    }
    // Must come before add(): the current size is the position the new entry will take. With two
    // entries present the prototype goes under 2, and add() then appends entry 2.
    m_Prototypes[m_DataDescription->size()] = prototype;
    add(IPC::DataDescription::TYPE_MESSAGE);
}

const IPC::DataDescription& ParameterDescription::at(size_t i) const {
    ZE_ASSERT_FATAL(i < m_DataDescription->size());
    return (*m_DataDescription)[i];
}

google::protobuf::MessageLite* ParameterDescription::createMessage(size_t index) const {
    const IPC::DataDescription& entry = at(index);
    if (entry.type() != IPC::DataDescription::TYPE_MESSAGE) {
        return nullptr;
    }
    // An entry of TYPE_MESSAGE made through add() has no prototype; the caller gets null.
    const auto it = m_Prototypes.find(index);
    if (it == m_Prototypes.end()) {
        return nullptr;
    }
    // New() makes an empty object of the prototype's type, which the caller owns.
    return it->second->New();
}

RequestDescription::RequestDescription(const std::string& name, uint32_t id) : m_Name(name), m_Id(id) {}

EventDescription::EventDescription(const std::string& name, uint32_t id) : m_Name(name), m_Id(id) {}

// emplace leaves an existing entry alone, so the first description added for an id wins.
void IPCDescription::addEvent(const EventDescription& event) { m_Events.emplace(event.getId(), event); }

void IPCDescription::addRequest(const RequestDescription& request) { m_Requests.emplace(request.getId(), request); }

const EventDescription* IPCDescription::findEvent(uint32_t id) const {
    const auto it = m_Events.find(id);
    return it == m_Events.end() ? nullptr : &it->second;
}

const RequestDescription* IPCDescription::findRequest(uint32_t id) const {
    const auto it = m_Requests.find(id);
    return it == m_Requests.end() ? nullptr : &it->second;
}

}  // namespace ze::base::ipc
