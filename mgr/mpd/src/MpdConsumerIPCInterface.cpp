/*
 * Describes the methods and the event that client and server exchange, and converts file
 * descriptions to and from their protobuf messages. The constructor fills in each description and
 * then registers it; both ends handle the items in the order declared here.
 */
#include "mpd/MpdConsumerIPCInterface.h"

namespace ze::mgr::mpd {

MpdConsumerIPCInterface::MpdConsumerIPCInterface()
    : m_Read("Read", kReadId),
      m_Write("Write", kWriteId),
      m_Delegate("Delegate", kDelegateId),
      m_Browse("Browse", kBrowseId),
      m_PathUpdated("PathUpdated", kPathUpdatedId) {
    // The order of the parameters matters: the client's request adds the path and then the bytes,
    // and the server's handleRequest reads them in that order.
    m_Read.addParameter(IPC::DataDescription::TYPE_STRING);
    m_Read.addResult(IPC::DataDescription::TYPE_BYTES);
    m_Write.addParameter(IPC::DataDescription::TYPE_STRING);
    m_Write.addParameter(IPC::DataDescription::TYPE_BYTES);
    m_Write.addResult(IPC::DataDescription::TYPE_BYTE);
    m_Delegate.addParameter(IPC::DataDescription::TYPE_STRING);
    m_Delegate.addParameter(IPC::DataDescription::TYPE_BYTES);
    m_Delegate.addResult(IPC::DataDescription::TYPE_BYTES);
    m_Browse.addParameter(IPC::DataDescription::TYPE_STRING);
    m_Browse.getResults().addMessage(&MpdIPCTypes::FileDescriptions::default_instance());
    m_PathUpdated.addMessage(&MpdIPCTypes::FileDescription::default_instance());
    addRequest(m_Read);
    addRequest(m_Write);
    addRequest(m_Delegate);
    addRequest(m_Browse);
    addEvent(m_PathUpdated);
}

// Built on the first call and then the same object for every caller; C++ makes this initialization
// happen once even with several threads.
const MpdConsumerIPCInterface& MpdConsumerIPCInterface::shared() {
    static const MpdConsumerIPCInterface s_Interface;
    return s_Interface;
}

void toMessage(const FileDescription& file, MpdIPCTypes::FileDescription& message) {
    message.set_path(file.path);
    message.set_mime_type(file.mimeType);
    message.set_access(file.access);
}

void toMessage(const std::vector<FileDescription>& files, MpdIPCTypes::FileDescriptions& message) {
    // Drops what a reused message still holds, since add_description only appends.
    message.Clear();
    for (const FileDescription& file : files) {
        toMessage(file, *message.add_description());
    }
}

FileDescription fromMessage(const MpdIPCTypes::FileDescription& message) {
    return FileDescription{message.path(), message.mime_type(), message.access()};
}

std::vector<FileDescription> fromMessage(const MpdIPCTypes::FileDescriptions& message) {
    std::vector<FileDescription> files;
    // protobuf counts in int, hence the cast.
    files.reserve(static_cast<size_t>(message.description_size()));
    for (const MpdIPCTypes::FileDescription& entry : message.description()) {
        files.push_back(fromMessage(entry));
    }
    return files;
}

}  // namespace ze::mgr::mpd
