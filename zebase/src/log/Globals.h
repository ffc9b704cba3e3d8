#pragma once

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <iostream>
#include <vector>

#include "log/IContextLogging.h"
#include "log/IMessageLogger.h"
#include "os/Mutex.h"

namespace ze::base::log {

class ContextImplementation;

// Everything logging shares in one process, guarded by the recursive logging
// lock ("LogMutex"). Created by the first logging operation, destroyed at exit;
// from then on isShutDown() holds and every operation that would touch these
// members returns at once.
struct Globals {
    ~Globals();

    // Standard output must exist before the first console line.
    std::ios_base::Init m_StreamInit;
    boost::shared_ptr<IMessageLogger> m_StartupLogger;
    boost::shared_ptr<IMessageLogger> m_CurrentLogger;
    os::Mutex m_Mutex;
    boost::shared_ptr<IContextLogging> m_Registry;
    bool m_StartupCreated = false;
    // Contexts built while no registry existed, waiting to be resolved.
    std::vector<ContextImplementation*> m_Pending;
};

// Null once logging shut down.
Globals* globals();
bool isShutDown();

// Lets a level test skip the lock while no registry exists. Written under the
// logging lock together with Globals::m_Registry.
bool hasRegistry();

// The installed registry, with create a new GlobalContextLogging when none is
// installed. Empty after shutdown.
boost::shared_ptr<IContextLogging> registry(bool create);

// Installs (or with an empty pointer removes) the registry; the caller holds
// the logging lock. Answers the previous one, which the caller hands to
// retireAfterRecords once it has released the lock. A previous registry of
// ours that nobody else holds silences its contexts at once.
[[nodiscard]] boost::shared_ptr<IContextLogging> installRegistry(Globals& g,
                                                                 const boost::shared_ptr<IContextLogging>& registry);

// The slots as a record sees them, without the lock: valid while the caller
// is inside a RecordSection (RecordSection.h). Null when empty.
IContextLogging* registryInRecord();
// The current message logger, else the start-up one.
IMessageLogger* loggerInRecord();
// Republishes loggerInRecord after a change of either logger slot; the
// caller holds the logging lock.
void publishLoggers(Globals& g);

// Changes with every installation of a registry: what a context learnt from
// one registry is not taken for another's.
uint32_t registryGeneration();
// The installed registry is a GlobalContextLogging.
bool ownRegistry();

}  // namespace ze::base::log
