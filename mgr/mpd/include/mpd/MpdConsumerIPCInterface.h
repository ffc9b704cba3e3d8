#pragma once

// MpdConsumerIPCInterface: the IPC description of the consumer service of
// the virtual-file manager, and the conversions of its listing messages.
//
//   request "Read"     id 1  text path               -> bytes data (none when empty)
//   request "Write"    id 2  text path, bytes data   -> byte 1 / 0
//   request "Delegate" id 3  text path, bytes data   -> bytes answer (none when empty)
//   request "Browse"   id 4  text path               -> message MpdIPCTypes.FileDescriptions
//   event "PathUpdated" id 5  message MpdIPCTypes.FileDescription (declared, never sent)
//
// A request carries its method id in IPC.Packet.id and the client's request
// number in IPC.Packet.session; the response carries both back. A call that
// fails is answered by a response without items.
//
// Threads: built once, read-only afterwards, from any thread.
//
// Example:
//   const MpdConsumerIPCInterface& description = MpdConsumerIPCInterface::shared();
//   ze::base::ipc::IPCEncoder request(description.m_Read, ++number);
//   request.addString("/info/config.json");

#include <vector>

#include "ipc/IPCDescription.h"
#include "mpd/MpdIPCTypes.pb.h"
#include "mpd/MpdTypes.h"

namespace ze::mgr::mpd {

class MpdConsumerIPCInterface : public base::ipc::IPCDescription {
public:
    static constexpr uint32_t kReadId = 1;
    static constexpr uint32_t kWriteId = 2;
    static constexpr uint32_t kDelegateId = 3;
    static constexpr uint32_t kBrowseId = 4;
    static constexpr uint32_t kPathUpdatedId = 5;

    MpdConsumerIPCInterface();

    // The one the client stubs share; built on first use, gone at exit.
    static const MpdConsumerIPCInterface& shared();

    base::ipc::RequestDescription m_Read;
    base::ipc::RequestDescription m_Write;
    base::ipc::RequestDescription m_Delegate;
    base::ipc::RequestDescription m_Browse;
    base::ipc::EventDescription m_PathUpdated;
};

using FileDescription = iface::mgr::com::vossen::druvel::mpd::MpdTypes::FileDescription;

// Field by field; every field of the message is set, empty strings too.
void toMessage(const FileDescription& file, MpdIPCTypes::FileDescription& message);
void toMessage(const std::vector<FileDescription>& files, MpdIPCTypes::FileDescriptions& message);
// An absent field gives "" or 0.
FileDescription fromMessage(const MpdIPCTypes::FileDescription& message);
std::vector<FileDescription> fromMessage(const MpdIPCTypes::FileDescriptions& message);

}  // namespace ze::mgr::mpd
