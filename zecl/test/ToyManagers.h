#pragma once

// Toy managers for the deployment's tests, with their factories and a
// journal of what they did:
//   ToyPublisher ("ToyPublisher", full) implements Toy and publishes a proxy
//     to itself on its own agent;
//   ToyDesirer ("ToyDesirer", full) desires that proxy and the agent
//     "ToyWorker", pings the publisher when it boots and saves state;
//   ToySimple ("ToySimple", simple) desires its alias and the property
//     "Colour" of its script entry;
//   ToyStubborn ("ToyStubborn", full) answers isDrained with false until
//     told otherwise, refuses its assignments when its alias is "refuse" and
//     does not finish its boot while held (it pauses on Clock::current());
//   ToyRelay ("ToyRelay", full) publishes Toy and desires Toy (not
//     mandatory) and the deployment itself.
// ScopedFactories replaces the factory registry for one test and puts the
// statically registered factories back afterwards.
//
// Threads: the managers run on their agents; the journal may be read from
// any thread.

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "application/Deploy.h"
#include "application/ManagerFactory.h"
#include "application/Manager.h"
#include "comm/Callback.h"
#include "comm/Interface.h"
#include "comm/LocalProxy.h"
#include "os/Clock.h"
#include "test/Journal.h"

namespace ze::test {

// What the toys did, in order, from every thread.
inline Journal& journal() {
    static Journal s_Journal;
    return s_Journal;
}

class Toy : public ze::comm::Interface {
public:
    struct PingArg {
        int value = 0;
    };
    struct PingRes {
        int value = 0;
    };
    struct PingOp : Operation<PingArg, PingRes> {
        static void invoke(Toy& target, Call<PingOp> call) { target.Ping(call); }
    };
    virtual void Ping(Call<PingOp> call) = 0;

protected:
    ~Toy() = default;
};

class ToyPublisher : public ze::app::manager::Common, public Toy {
public:
    explicit ToyPublisher(const ze::core::ResourcesBinder& resources) : Common(resources) {}

    void publish(PublicationList& publications) override {
        const ze::comm::LocalProxy<Toy> proxy(getAgent(), ze::core::memory::ControlledPtr<Toy>::unmanaged(this));
        ze::app::manager::publishConjunction(
            publications, boost::make_shared<ze::app::manager::ProxyConjunction<Toy>>(proxy, std::string()));
    }
    void boot() override { journal().add("publisher boot"); }
    void finish() override { journal().add("publisher finish"); }
    void Ping(Call<PingOp> call) override {
        journal().add("ping " + std::to_string(call.argument().value));
        PingRes result;
        result.value = call.argument().value + 1;
        call.respond(result);
    }
};

class ToyDesirer : public ze::comm::Callback<ToyDesirer, ze::app::manager::Common>,
                   public ze::app::manager::ISavePersistency {
public:
    using PingRequest = Request<Toy::PingOp>;

    explicit ToyDesirer(const ze::core::ResourcesBinder& resources) : Callback(resources) {}

    void desires(DesireList& desires) override {
        ze::app::manager::Desire::addProxy<Toy>(desires);
        ze::app::manager::Desire::addAgent(desires, "ToyWorker", 0);
    }
    bool assign(const AssignmentList& assignments) override {
        m_Toy = ze::app::manager::findProxy<Toy>(assignments);
        return ze::app::manager::findConjunction(assignments, "ToyWorker", m_Worker) && m_Toy != nullptr;
    }
    void boot() override {
        journal().add("desirer boot");
        if (send<PingRequest>(m_Toy->localProxy(), Toy::PingArg{41}) == nullptr) {
            journal().add("ping not sent");
        }
    }
    void finish() override { journal().add("desirer finish"); }
    bool isDrained() override {
        if (!m_DrainAsked.exchange(true)) {
            journal().add("desirer drained");
        }
        return true;
    }
    void savePersistency() override { journal().add("desirer save"); }

    const ze::core::Agent& worker() const { return m_Worker; }

private:
    friend class ze::comm::Callback<ToyDesirer, ze::app::manager::Common>;
    void onResult(const PingRequest&, const Toy::PingRes& result) {
        journal().add("result " + std::to_string(result.value));
    }
    void onFailure(const PingRequest&) { journal().add("ping failed"); }
    void onCancel(const PingRequest&) { journal().add("ping cancelled"); }

    boost::shared_ptr<ze::app::manager::ProxyConjunction<Toy>> m_Toy;
    ze::core::Agent m_Worker;
    std::atomic<bool> m_DrainAsked{false};
};

class ToySimple : public ze::app::manager::Common {
public:
    void desires(DesireList& desires) override {
        ze::app::manager::Desire::addString(desires, "Alias");
        ze::app::manager::Desire::addString(desires, "Colour");
    }
    bool assign(const AssignmentList& assignments) override {
        for (const auto& entry : assignments) {
            if (auto* text = dynamic_cast<const ze::app::manager::StringConjunction*>(entry.conjunction.get())) {
                journal().add("simple " + entry.name + "=" + text->value());
            }
        }
        return true;
    }
};

class ToyStubborn : public ze::app::manager::Common {
public:
    explicit ToyStubborn(const ze::core::ResourcesBinder& resources) : Common(resources) {}

    void desires(DesireList& desires) override { ze::app::manager::Desire::addString(desires, "Alias"); }
    bool assign(const AssignmentList& assignments) override {
        for (const auto& entry : assignments) {
            if (auto* text = dynamic_cast<const ze::app::manager::StringConjunction*>(entry.conjunction.get())) {
                return text->value() != "refuse";
            }
        }
        return true;
    }
    void boot() override {
        while (s_HoldBoot.load()) {
            ze::base::os::Clock::current().sleepForMs(1);
        }
        journal().add("stubborn boot");
    }
    bool isDrained() override { return s_Drained.load(); }

    static std::atomic<bool> s_Drained;
    static std::atomic<bool> s_HoldBoot;
};
inline std::atomic<bool> ToyStubborn::s_Drained{true};
inline std::atomic<bool> ToyStubborn::s_HoldBoot{false};

class ToyRelay : public ToyPublisher {
public:
    using ToyPublisher::ToyPublisher;
    void desires(DesireList& desires) override {
        desires.push_back(boost::make_shared<ze::app::manager::Desire::ProxyNature>(
            ze::app::manager::typeName<Toy>(), std::string(), false));
        ze::app::manager::Desire::addPointer<ze::app::deploy::Deploy>(desires);
    }
};

#define ZE_TOY_FACTORY(KIND, CLASS)                                                       \
    class ManagerFactory##CLASS final : public ze::app::manager::KIND##ManagerFactory<CLASS> { \
    public:                                                                               \
        std::string name() const override { return #CLASS; }                              \
    };
ZE_TOY_FACTORY(Full, ToyPublisher)
ZE_TOY_FACTORY(Full, ToyDesirer)
ZE_TOY_FACTORY(Simple, ToySimple)
ZE_TOY_FACTORY(Full, ToyStubborn)
ZE_TOY_FACTORY(Full, ToyRelay)
#undef ZE_TOY_FACTORY

// The registry of one test: the toys (and whatever the test adds) instead of
// what was registered statically, which comes back at the end.
class ScopedFactories {
public:
    using Factories = ze::app::deploy::ManagerFactory::Factories;

    ScopedFactories() : m_Saved(ze::app::deploy::ManagerFactory::getFactories()) {
        ze::app::deploy::ManagerFactory::clearFactories();
        ze::app::deploy::ManagerFactory::registerFactories(toys());
    }
    ~ScopedFactories() {
        ze::app::deploy::ManagerFactory::clearFactories();
        ze::app::deploy::ManagerFactory::registerFactories(m_Saved);
    }
    ScopedFactories(const ScopedFactories&) = delete;
    ScopedFactories& operator=(const ScopedFactories&) = delete;

    // What was registered before (statically, as a rule).
    const Factories& saved() const { return m_Saved; }

    static Factories toys() {
        return {boost::make_shared<ManagerFactoryToyPublisher>(), boost::make_shared<ManagerFactoryToyDesirer>(),
                boost::make_shared<ManagerFactoryToySimple>(), boost::make_shared<ManagerFactoryToyStubborn>(),
                boost::make_shared<ManagerFactoryToyRelay>()};
    }

private:
    Factories m_Saved;
};

}  // namespace ze::test
