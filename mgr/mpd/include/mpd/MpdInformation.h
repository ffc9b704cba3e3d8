#pragma once

// MpdInformation: the diagnostic pages of a process, registered through the
// provider API (MpdProviderApi.h) under a root path at construction:
//
//   <root>/info/versiontags.json                 read      the version tags by kind
//   <root>/info/config.json                      read      the whole configuration
//   <root>/info/config/<section>/<key>.txt       read      one entry's values, fixed at construction
//   <root>/logging/getContextEnableValues.txt    read      the log level rules
//   <root>/logging/setContextEnableValues.txt    write     replaces them ("pattern = mask" lines)
//   <root>/logging/getContextNames.tsv           read      the registered log context names
//   <root>/logging/getContextInstances.tsv       read      the live log contexts
//   <root>/deploy/command.json                   delegate  a JSON command for the system information
//
// Not a manager: a manager makes one and keeps it for as long as the
// virtual-file service runs (the provider manager holds handlers that refer
// to it). Without an API pointer it registers nothing.
//
// Failure path: no page logs. Without a log context registry the logging
// pages are empty and the write answers false; a rule whose pattern does not
// compile stays listed and matches nothing, and nothing a peer writes can
// throw out of the page. Without a bound system-information proxy, or when
// the command call fails, the command page answers kNoSystemInformation.
// The command text goes to the system information unread; it checks it.
//
// Threads: the handlers run on the provider manager's agent; the
// completions of the command calls on the owner's agent (the resources
// given), from where the answer goes through the API.
//
// Example:
//   m_Pages = std::make_unique<MpdInformation>(resources(), m_ProviderApi, m_SystemInformation, "/ve_duz");

#include <string>

#include "application/SystemInformation.h"
#include "comm/Callback.h"
#include "comm/LocalProxy.h"
#include "core/Binders.h"
#include "core/memory/ControlledPtr.h"
#include "mpd/MpdProviderApi.h"

namespace ze::mgr::mpd {

class MpdInformation : public comm::Callback<MpdInformation, core::ResourcesBinder> {
public:
    using SystemInformationInterface = app::manager::SystemInformationInterface;
    using SystemInformationProxy = comm::LocalProxy<SystemInformationInterface>;
    using Data = MpdProviderApi::Data;

    static constexpr const char* kNoSystemInformation =
        "Error - SystemInformationInterface not available, may system not correctly deployed";

    MpdInformation(const core::ResourcesBinder& resources, const core::memory::ControlledPtr<MpdProviderApi>& api,
                   const SystemInformationProxy& systemInformation, const std::string& root);
    ~MpdInformation();
    MpdInformation(const MpdInformation&) = delete;
    MpdInformation& operator=(const MpdInformation&) = delete;

private:
    friend class comm::Callback<MpdInformation, core::ResourcesBinder>;
    using CommandRequest = Request<SystemInformationInterface::CommandOp, uint32_t>;

    void registerPages(const std::string& root);
    // The texts of the pages computed when read.
    std::string configJson() const;
    std::string versionTagsJson() const;
    void command(uint32_t requestId, const Data& request);
    void answer(uint32_t requestId, const std::string& text);

    void onResult(const CommandRequest& request, const SystemInformationInterface::CommandResult& result);
    void onFailure(const CommandRequest& request);
    void onCancel(const CommandRequest& request);

    core::memory::ControlledPtr<MpdProviderApi> m_Api;
    SystemInformationProxy m_SystemInformation;
};

}  // namespace ze::mgr::mpd
