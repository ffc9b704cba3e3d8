#pragma once

// What the tests of the virtual-file service share:
//   ConsumerTool  a diagnostics tool in miniature: the project's consumer
//                 client on a loopback connection, noting every answer by
//                 request number;
//   Service       one virtual-file service on agents of its own, as a
//                 deployment wires it: the router (MpdManager) with its
//                 configuration, a provider manager assigned its MpdProvider
//                 proxy, and a caller agent for the test's own calls.
//
// Threads: ConsumerTool's answers arrive on its transport's thread and are
// read under its lock; Service is built and torn down on the test's thread,
// its managers run on their agents.
//
// Example:
//   ze::core::Agents agents(ze::base::os::Clock::system());
//   Service service(agents, model, "A", configuration);
//   ASSERT_TRUE(agents.start() && agents.run());
//   service.boot();
//   service.api().registerRead(path, "text/plain", handler);
//   service.settle();
//   ...
//   service.finish();   // before the agents stop
//   agents.stop();

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/Conjunction.h"
#include "comm/LocalProxy.h"
#include "core/Agents.h"
#include "core/Binders.h"
#include "core/exec/Procedure.h"
#include "core/memory/Model.h"
#include "mpd/MpdConfiguration.h"
#include "mpd/MpdConsumer.h"
#include "mpd/MpdConsumerIPCClient.h"
#include "mpd/MpdManager.h"
#include "mpd/MpdProvider.h"
#include "mpd/MpdProviderManager.h"
#include "os/SocketClientAdapter.h"
#include "os/SocketStreamClient.h"
#include "test/AgentTestSupport.h"
#include "test/Countdown.h"
#include "test/WaitFor.h"

namespace ze::test::mpd {

using Data = ze::iface::mgr::com::vossen::druvel::mpd::MpdTypes::Data;
using FileDescription = ze::iface::mgr::com::vossen::druvel::mpd::MpdTypes::FileDescription;
using MpdConsumer = ze::iface::mgr::com::vossen::druvel::mpd::MpdConsumer;
using MpdProvider = ze::iface::mgr::com::vossen::druvel::mpd::MpdProvider;
using ze::mgr::mpd::MpdConfiguration;
using ze::mgr::mpd::MpdManager;
using ze::mgr::mpd::MpdProviderApi;
using ze::mgr::mpd::MpdProviderManager;

inline Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }
inline std::string text(const Data& data) { return std::string(data.begin(), data.end()); }
inline std::vector<std::string> pathsOf(const std::vector<FileDescription>& files) {
    std::vector<std::string> paths;
    for (const FileDescription& file : files) {
        paths.push_back(file.path);
    }
    return paths;
}

class ConsumerTool : public ze::mgr::mpd::MpdConsumerIPCClientBase {
public:
    struct Answer {
        std::string kind;  // "read", "write", "delegate", "browse", or the same + " unanswered"
        Data data;
        bool success = false;
        std::vector<FileDescription> files;
    };

    explicit ConsumerTool(uint16_t port) {
        m_Adapter = ze::base::os::SocketClientAdapter::create(typeid(ConsumerTool), "127.0.0.1", port);
        m_Stream = boost::make_shared<ze::base::os::SocketStreamClient>(m_Adapter, this);
        setStreamSender(m_Stream);
        m_Adapter->start();
    }
    ~ConsumerTool() override { stop(); }

    [[nodiscard]] bool waitConnected() {
        return ze::test::waitFor([&] { return isConnected(); });
    }
    // The answer to number, waited for in real time; false when none came.
    [[nodiscard]] bool answerOf(uint32_t number, Answer& answer) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, ze::test::kPatience, [&] { return m_Answers.count(number) != 0; })) {
            return false;
        }
        answer = m_Answers.at(number);
        return true;
    }
    std::size_t answerCount() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Answers.size();
    }
    bool hasAnswer(uint32_t number) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Answers.count(number) != 0;
    }

    void onReadResponse(uint32_t number, const Data& data) override { note(number, "read", data); }
    void onReadUnanswered(uint32_t number) override { note(number, "read unanswered"); }
    void onWriteResponse(uint32_t number, bool success) override { note(number, "write", Data(), success); }
    void onWriteUnanswered(uint32_t number) override { note(number, "write unanswered"); }
    void onDelegateResponse(uint32_t number, const Data& data) override { note(number, "delegate", data); }
    void onDelegateUnanswered(uint32_t number) override { note(number, "delegate unanswered"); }
    void onBrowseResponse(uint32_t number, const MpdIPCTypes::FileDescriptions& files) override {
        note(number, "browse", Data(), false, ze::mgr::mpd::fromMessage(files));
    }
    void onBrowseUnanswered(uint32_t number) override { note(number, "browse unanswered"); }

private:
    void note(uint32_t number, const std::string& kind, const Data& data = Data(), bool success = false,
              const std::vector<FileDescription>& files = {}) {
        Answer answer;
        answer.kind = kind;
        answer.data = data;
        answer.success = success;
        answer.files = files;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers[number] = answer;
        m_Changed.notify_all();
    }

    boost::shared_ptr<ze::base::os::SocketClientAdapter> m_Adapter;
    boost::shared_ptr<ze::base::os::SocketStreamClient> m_Stream;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<uint32_t, Answer> m_Answers;
};

class Service {
public:
    // The agents must not run yet: assign runs here, as in a deployment.
    Service(ze::core::Agents& agents, ze::core::memory::Model& model, const std::string& name,
            const MpdConfiguration& configuration)
        : m_Configuration(boost::make_shared<MpdConfiguration>(configuration)),
          m_Router(std::make_unique<MpdManager>(ze::core::ResourcesBinder(&model, agents.getAgent(name, 0, 1)))),
          m_Provider(std::make_unique<MpdProviderManager>(
              ze::core::ResourcesBinder(&model, agents.getAgent(name + "Provider", 0, 1)))),
          m_Caller(&model, agents.getAgent(name + "Caller", 0, 1)) {
        MpdManager::PublicationList publications;
        m_Router->publish(publications);
        m_ProviderProxy = ze::app::manager::findProxy<MpdProvider>(publications)->localProxy();
        m_ConsumerProxy = ze::app::manager::findProxy<MpdConsumer>(publications)->localProxy();
        const MpdManager::AssignmentList configured{
            {ze::app::manager::typeName<MpdConfiguration>(),
             boost::make_shared<ze::app::manager::PointerConjunction<MpdConfiguration>>(m_Configuration, "")}};
        m_Assigned = m_Router->assign(configured) && m_Provider->assign(publications);
    }

    bool assigned() const { return m_Assigned; }
    // The provider manager's sign-ins, once the agents run.
    void boot() { onAgent(m_Provider->getAgent(), [this] { m_Provider->call_boot(); }); }
    // The router's finish (once), as a deployment's stop begins: it ends
    // what is pending and lets the subscriptions go while the agents run.
    void finish() {
        if (!m_Router->isFinished()) {
            onAgent(m_Router->getAgent(), [this] { m_Router->call_finish(); });
        }
        settle();
    }
    // Lets every registration, request and answer posted so far reach its end.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            (void)ze::test::drainAgent(m_Router->getAgent());
            (void)ze::test::drainAgent(m_Provider->getAgent());
            (void)ze::test::drainAgent(m_Caller.getAgent());
        }
    }

    MpdManager& router() { return *m_Router; }
    MpdProviderApi& api() { return *m_Provider; }
    const ze::comm::LocalProxy<MpdConsumer>& consumer() const { return m_ConsumerProxy; }
    const ze::comm::LocalProxy<MpdProvider>& provider() const { return m_ProviderProxy; }
    const ze::core::ResourcesBinder& caller() const { return m_Caller; }

private:
    template <class F>
    static void onAgent(const ze::core::Agent& agent, F function) {
        ze::test::Countdown done(1);
        ze::core::exec::Procedure procedure([&](bool run) {
            if (run) {
                function();
            }
            done.countDown();
        });
        EXPECT_TRUE(agent.schedule(procedure));
        EXPECT_TRUE(done.wait());
    }

    boost::shared_ptr<MpdConfiguration> m_Configuration;
    std::unique_ptr<MpdManager> m_Router;
    std::unique_ptr<MpdProviderManager> m_Provider;
    ze::core::ResourcesBinder m_Caller;
    ze::comm::LocalProxy<MpdProvider> m_ProviderProxy;
    ze::comm::LocalProxy<MpdConsumer> m_ConsumerProxy;
    bool m_Assigned = false;
};

}  // namespace ze::test::mpd
