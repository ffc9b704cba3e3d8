#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/IPC.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace ze::base::ipc {

// The item list of a request, a result or an event: one type code per item in
// the order the items travel, and for message items the message type that
// stands for them.
class ParameterDescription {
public:
    ParameterDescription();
    ParameterDescription(const ParameterDescription& other);
    ParameterDescription& operator=(const ParameterDescription& other);
    ~ParameterDescription();

    // Any code of IPC.DataDescription.Type; stored as given.
    void add(IPC::DataDescription::Type type);
    // An item of type message standing for the prototype's type; the
    // prototype (normally the default instance) is not owned and must outlive
    // the list. A null prototype adds nothing.
    void addMessage(const google::protobuf::MessageLite* prototype);

    size_t size() const { return m_DataDescription->size(); }
    // The entry of item index; an index beyond the list is fatal.
    const IPC::DataDescription& at(size_t index) const;
    // A new, empty message of item index's type, owned by the caller; null
    // when the item is no message item or has no prototype. An index beyond
    // the list is fatal.
    google::protobuf::MessageLite* createMessage(size_t index) const;

private:
    std::unique_ptr<std::vector<IPC::DataDescription>> m_DataDescription;
    // Item index -> prototype, for message items.
    std::map<size_t, const google::protobuf::MessageLite*> m_Prototypes;
};

class RequestDescription {
public:
    RequestDescription(const std::string& name, uint32_t id);

    void addParameter(IPC::DataDescription::Type type) { m_Parameters.add(type); }
    void addResult(IPC::DataDescription::Type type) { m_Results.add(type); }
    // A message parameter; a message result goes through getResults().addMessage.
    void addMessage(const google::protobuf::MessageLite* prototype) { m_Parameters.addMessage(prototype); }

    const std::string& getName() const { return m_Name; }
    uint32_t getId() const { return m_Id; }
    const ParameterDescription& getParameters() const { return m_Parameters; }
    const ParameterDescription& getResults() const { return m_Results; }
    ParameterDescription& getResults() { return m_Results; }

private:
    std::string m_Name;
    uint32_t m_Id;
    ParameterDescription m_Parameters;
    ParameterDescription m_Results;
};

class EventDescription {
public:
    EventDescription(const std::string& name, uint32_t id);

    void addParameter(IPC::DataDescription::Type type) { m_Items.add(type); }
    void addMessage(const google::protobuf::MessageLite* prototype) { m_Items.addMessage(prototype); }

    const std::string& getName() const { return m_Name; }
    uint32_t getId() const { return m_Id; }
    const ParameterDescription& getItems() const { return m_Items; }

private:
    std::string m_Name;
    uint32_t m_Id;
    ParameterDescription m_Items;
};

// The events and requests of one interface. An interface derives from it,
// holds its descriptions as members (so that its users can compare packets
// with them) and enters copies in its constructor:
//
//     class LogInterface : public IPCDescription {
//     public:
//         LogInterface() : m_LogMessage("LogMessage", 0) {
//             m_LogMessage.addParameter(IPC::DataDescription::TYPE_BYTES);
//             addRequest(m_LogMessage);
//         }
//         RequestDescription m_LogMessage;
//     };
//
// Request ids and event ids are separate number spaces. Built once, read-only
// afterwards (from any thread).
class IPCDescription {
public:
    IPCDescription() = default;

    // A second entry under an id already present is ignored.
    void addEvent(const EventDescription& event);
    void addRequest(const RequestDescription& request);

    const EventDescription* findEvent(uint32_t id) const;
    const RequestDescription* findRequest(uint32_t id) const;

private:
    std::map<uint32_t, EventDescription> m_Events;
    std::map<uint32_t, RequestDescription> m_Requests;
};

}  // namespace ze::base::ipc
