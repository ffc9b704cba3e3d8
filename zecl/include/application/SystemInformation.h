#pragma once

// The system-information side of a deployment:
//
// PendingCallTracker, one per deployment, counts the live SystemInformation
// handles (one travels with every save call the deploy step posts) and lists
// the instance records whose save is running, so that the deploy step can
// wait for the saves and say which ones keep it waiting.
//
// SystemInformation is that handle: created with its reference control in
// one block (RefCountedPtr), it counts itself into the tracker for as long
// as it lives; a non-zero cancel value makes the save call do nothing.
//
// SystemInformationInterface is the internal interface of the
// system-information server (SystemInformationServer.h): a save of every
// manager and the JSON commands.
//
// Threads: every tracker operation takes its mutex; handles are released on
// whatever thread drops the last copy.
//
// Example:
//   PendingCallTracker tracker;
//   auto handle = memory::makeRefCounted<SystemInformation>(&model, 0, &tracker);
//   // tracker.count() == 1 until the last copy of handle goes

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/Interface.h"

namespace ze::app::deploy {
struct DeployInfo;
}

namespace ze::app::manager {

class PendingCallTracker {
public:
    int32_t count() const;
    void add(const deploy::DeployInfo* record);
    // Every occurrence of the record.
    void remove(const deploy::DeployInfo* record);
    // "for <pending>(<count>) manager:" and " {name}" per pending record.
    std::string text() const;

private:
    friend class SystemInformation;
    void changeCount(int32_t delta);

    mutable std::mutex m_Mutex;  // guards the two below
    int32_t m_Count = 0;
    std::vector<const deploy::DeployInfo*> m_Pending;
};

class SystemInformation {
public:
    SystemInformation(int32_t cancel, PendingCallTracker* tracker);
    virtual ~SystemInformation();
    SystemInformation(const SystemInformation&) = delete;
    SystemInformation& operator=(const SystemInformation&) = delete;

    int32_t cancelValue() const { return m_Cancel; }
    PendingCallTracker* tracker() const { return m_Tracker; }

private:
    int32_t m_Cancel;
    PendingCallTracker* m_Tracker;
};

class SystemInformationInterface : public comm::Interface {
public:
    struct SavePersistencyArg {};
    struct SavePersistencyResult {
        double seconds = 0.0;  // how long the deploy step waited for the saves
    };
    struct SavePersistencyOp : Operation<SavePersistencyArg, SavePersistencyResult> {
        static void invoke(SystemInformationInterface& target, Call<SavePersistencyOp> call) {
            target.SavePersistency(call);
        }
    };

    struct CommandArg {
        std::string command;  // the JSON request
    };
    struct CommandResult {
        std::string reply;  // the JSON reply
    };
    struct CommandOp : Operation<CommandArg, CommandResult> {
        static void invoke(SystemInformationInterface& target, Call<CommandOp> call) { target.Command(call); }
    };

    virtual void SavePersistency(Call<SavePersistencyOp> call) = 0;
    virtual void Command(Call<CommandOp> call) = 0;

protected:
    ~SystemInformationInterface() = default;
};

}  // namespace ze::app::manager
