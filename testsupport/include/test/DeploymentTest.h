#pragma once

// DeploymentTest: the fixture of tests that run whole deployments of the
// agent framework on a manual clock. The factories a test adds join the
// process's registry (what registered itself statically stays, and is put
// back as it was at the end); stop() and dropDeployment() let the stop
// sequence's waits see time pass (ClockTicker.h); the log is recorded
// (LogRecording.h). Headers only: a test that uses it links the framework.
//
// Threads: the fixture's operations on the test's thread.
//
// Example:
//   class MyDeployment : public ze::test::DeploymentTest {
//   protected:
//       MyDeployment() : DeploymentTest({boost::make_shared<ManagerFactoryToy>()}) {}
//   };
//   TEST_F(MyDeployment, Runs) {
//       ASSERT_TRUE(m_Deploy->start("deploy.json", R"({"Instances": [{"Name": "Toy"}]})"));
//       Toy* toy = instance<Toy>();
//       ...
//       stop();
//   }

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>

#include "application/Deploy.h"
#include "application/DeployInfo.h"
#include "application/ManagerFactory.h"
#include "core/Agent.h"
#include "os/Clock.h"
#include "test/ClockTicker.h"
#include "test/LogRecording.h"
#include "test/ManualClock.h"

namespace ze::test {

class DeploymentTest : public RecordedLogTest {
protected:
    using Factories = ze::app::deploy::ManagerFactory::Factories;

    explicit DeploymentTest(Factories toys) : m_Toys(std::move(toys)) {}

    void SetUp() override {
        RecordedLogTest::SetUp();
        m_Saved = ze::app::deploy::ManagerFactory::getFactories();
        ze::app::deploy::ManagerFactory::registerFactories(m_Toys);
        m_Deploy = ze::app::deploy::Deploy::create(nullptr, boost::shared_ptr<ze::app::deploy::Deploy>(), m_Clock);
    }
    void TearDown() override {
        dropDeployment();
        ze::app::deploy::ManagerFactory::clearFactories();
        ze::app::deploy::ManagerFactory::registerFactories(m_Saved);
        RecordedLogTest::TearDown();
    }

    void stop() {
        ClockTicker ticking(m_Clock, 1);
        m_Deploy->stop();
    }
    // Ends the deployment as its owner's release does (without stop when it
    // still runs).
    void dropDeployment() {
        ClockTicker ticking(m_Clock, 1);
        m_Deploy.reset();
    }
    ze::core::Agent agent(const std::string& name) { return m_Deploy->agents().getAgent(name, 0, 1); }
    // The first deployed manager of type M; null when there is none.
    template <class M>
    M* instance() {
        for (const ze::app::deploy::DeployInfo& record : m_Deploy->instances()) {
            if (auto* found = dynamic_cast<M*>(record.manager.get())) {
                return found;
            }
        }
        return nullptr;
    }

    ManualClock m_Clock;
    ze::base::os::ScopedClock m_Installed{m_Clock};
    // The registry as the test found it (the static registrations).
    Factories m_Saved;
    boost::shared_ptr<ze::app::deploy::Deploy> m_Deploy;

private:
    Factories m_Toys;
};

}  // namespace ze::test
