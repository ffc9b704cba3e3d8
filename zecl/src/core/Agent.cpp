/*
 * Finds the recorder behind an agent's provider, asserting that the provider exists and that its
 * recorder is an AgentRecorder.
 */
#include "core/Agent.h"

#include "core/AgentRecorder.h"
#include "log/LogAssertions.h"

namespace ze::core {

AgentRecorder& Agent::recorder() const {
    exec::AgentProviderBase* ap = m_Impl;
    ZE_ASSERT_FATAL(ap);
    auto* r = dynamic_cast<AgentRecorder*>(&ap->recorder());
    ZE_ASSERT_FATAL(r);
    return *r;
}

}  // namespace ze::core
