// Many cross-agent calls at once, with every way of completing them, while
// the watchdog walks the registry and agents are still being added; then the
// agents stop. Every call must complete exactly once, with the outcome its
// implementation chose, and every framework block must be given back.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Echo.h"
#include "comm/Callback.h"
#include "comm/LocalProxy.h"
#include "core/Agents.h"
#include "core/thread/Thread.h"
#include "test/Countdown.h"
#include "test/CountingModel.h"

using ze::comm::LocalProxy;
using ze::core::Agent;
using ze::core::Agents;
using ze::core::exec::Procedure;
using ze::test::Echo;
using ze::test::EchoImpl;

namespace {

// Shared out between all callers, about 12500 for each of the eight. The totals at the end of the
// test are compared with this number.
constexpr int kCalls = 100000;
constexpr int kAgents = 8;
constexpr int kWindow = 16;  // calls each caller keeps in flight
constexpr int kLateAgents = 40;

// What the caller is told about a call. kNone is the starting value on both sides of the final
// comparison, so an outcome that never arrives differs from the one that was stored as expected.
enum Kind { kNone = 0, kResult = 1, kFailure = 2, kCancel = 3 };

// Each thread draws from its own engine, so agents and the test thread need no lock here. The seed
// is the kernel thread id, which makes the sequence differ from run to run.
uint32_t randomNumber() {
    thread_local std::minstd_rand engine(static_cast<uint32_t>(ze::core::thread::getTid()));
    return static_cast<uint32_t>(engine());
}

// Shared by the callers and the test thread. The three arrays are indexed by call id: expected is
// written by whoever decides the outcome, kind and seen by the handler that receives it. The
// fields that change during the run are atomics or the countdown; targets is filled before the
// agents start and only read afterwards.
struct Ledger {
    std::atomic<int> next{0};
    std::unique_ptr<std::atomic<int>[]> expected{new std::atomic<int>[kCalls]};
    std::unique_ptr<std::atomic<int>[]> seen{new std::atomic<int>[kCalls]};
    std::unique_ptr<std::atomic<int>[]> kind{new std::atomic<int>[kCalls]};
    std::atomic<int> refused{0};
    ze::test::Countdown done{kCalls};
    std::vector<LocalProxy<Echo>> targets;

    // new std::atomic<int>[n] need not set the elements to zero, so each one is stored here before
    // use.
    Ledger() {
        for (int i = 0; i < kCalls; ++i) {
            expected[i] = kNone;
            seen[i] = 0;
            kind[i] = kNone;
        }
    }
};

// Keeps calls going in chains: sendNext() sends one, its outcome reaches settle(), and that sends
// the next. The number in flight therefore stays level until the ids run out.
class Caller : public ze::comm::Callback<Caller, ze::core::ResourcesBinder> {
public:
    using PingRequest = Request<Echo::PingOp>;

    Caller(ze::core::memory::Model* model, const Agent& agent, Ledger& ledger)
        : Callback(model, agent), m_Ledger(ledger) {}

    // Sends the next call, when any is left.
    void sendNext() {
        // Taking the id atomically gives it to one chain only. Each chain ends by drawing an id
        // past the last: with 8 * 16 = 128 chains and no refusal, next finishes at 100128.
        const int id = m_Ledger.next.fetch_add(1);
        if (id >= kCalls) {
            return;
        }
        // Mode and target come from different bits. For r = 1282 the mode is 1282 % 4 = 2, and the
        // target is (1282 >> 8) % 8 = 5.
        const uint32_t r = randomNumber();
        const int mode = static_cast<int>(r % 4);  // complete, respond, fail or keep
        // Stored before the send, because the call may complete on another thread before send()
        // returns. A kept call has no outcome yet; the test thread stores it when it completes the
        // call.
        if (mode != Echo::kKeep) {
            m_Ledger.expected[id] = mode == Echo::kRespond ? kResult : mode == Echo::kFail ? kFailure : kCancel;
        }
        const LocalProxy<Echo>& target = m_Ledger.targets[(r >> 8) % m_Ledger.targets.size()];
        // A refused call would leave the countdown above zero, so the test's polling loop also
        // ends when this counter moves.
        if (send<PingRequest>(target, Echo::PingArg{id, mode}) == nullptr) {
            m_Ledger.refused.fetch_add(1);
        }
    }

private:
    friend class ze::comm::Callback<Caller, ze::core::ResourcesBinder>;

    void onResult(const PingRequest& request, const Echo::PingRes& result) {
        // Both places that respond must use twice the id, which ties a result to its own request:
        // call 21 has to bring 42.
        EXPECT_EQ(result.value, request.argument().id * 2);
        settle(request, kResult);
    }
    void onFailure(const PingRequest& request) { settle(request, kFailure); }
    void onCancel(const PingRequest& request) { settle(request, kCancel); }

    // Common end of the three handlers. The outcome is recorded before the countdown, so a thread
    // released by done finds it in place. A second completion would overwrite kind but leave seen
    // at 2.
    void settle(const PingRequest& request, Kind kind) {
        const int id = request.argument().id;
        m_Ledger.kind[id] = kind;
        m_Ledger.seen[id].fetch_add(1);
        m_Ledger.done.countDown();
        sendNext();
    }

    Ledger& m_Ledger;
};

}  // namespace

TEST(Stress, EveryCrossAgentCallCompletesOnceWhileAgentsComeAndTheWatchdogRuns) {
    // Model, ledger, implementations and callers are declared outside the inner block so that they
    // outlive the agents that use them.
    ze::test::CountingModel model;
    Ledger ledger;
    std::vector<std::unique_ptr<EchoImpl>> implementations;
    std::vector<std::unique_ptr<Caller>> callers;
    {
        Agents agents;
        std::vector<Agent> workers;
        for (int i = 0; i < kAgents; ++i) {
            // Two of them are pools: their callers' handlers overlap.
            workers.push_back(agents.getAgent("S" + std::to_string(i), 60000, i < 6 ? 1 : 2));
            implementations.push_back(std::make_unique<EchoImpl>());
            // The proxy gets an unmanaged pointer; the unique_ptr stays the owner. Growth of the
            // vector moves only the unique_ptr, so the address stays valid.
            ledger.targets.emplace_back(
                workers.back(), ze::core::memory::ControlledPtr<Echo>::unmanaged(implementations.back().get()));
        }
        // A separate loop, so that the list of targets is complete before any caller exists.
        // Caller i shares the agent of implementation i, so some calls go to the caller's own
        // agent.
        for (int i = 0; i < kAgents; ++i) {
            callers.push_back(std::make_unique<Caller>(&model, workers[i], ledger));
        }
        agents.startWatchdog(1);
        ASSERT_TRUE(agents.start());
        ASSERT_TRUE(agents.run());

        // Adds 40 agents while calls are running, 14 of them with two threads (i = 0, 3, ... 39),
        // and gives each an empty procedure.
        std::thread adder([&] {
            for (int i = 0; i < kLateAgents; ++i) {
                const Agent late = agents.getAgent("X" + std::to_string(i), 60000, i % 3 == 0 ? 2 : 1);
                Procedure p([](bool) {});
                EXPECT_TRUE(late.schedule(p));
                (void)agents.setWatchdogTimeout("X" + std::to_string(i), 60000, false);
            }
        });
        for (auto& caller : callers) {
            for (int w = 0; w < kWindow; ++w) {
                caller->sendNext();
            }
        }
        // Kept calls are completed here, off every agent, in any of the three ways.
        while (ledger.done.remaining() > 0 && ledger.refused.load() == 0) {
            bool any = false;
            for (auto& implementation : implementations) {
                // About a quarter of the calls are kept. Each holds a place in its caller's
                // window, so the chains would stall if this loop did not complete them.
                for (EchoImpl::PingCall& call : implementation->takeKept()) {
                    any = true;
                    const int id = call.argument().id;
                    switch (randomNumber() % 3) {
                        case 0:
                            ledger.expected[id] = kResult;
                            call.respond(Echo::PingRes{id * 2});
                            break;
                        case 1:
                            ledger.expected[id] = kFailure;
                            call.fail();
                            break;
                        default:
                            // Completing a call with neither a result nor a failure reaches the
                            // caller as onCancel.
                            ledger.expected[id] = kCancel;
                            call.complete();
                            break;
                    }
                }
            }
            if (!any) {
                std::this_thread::yield();
            }
        }
        // Joined before the assertions below: they return from the test on failure, and destroying
        // a joinable std::thread ends the process.
        adder.join();
        ASSERT_EQ(ledger.refused.load(), 0);
        ASSERT_TRUE(ledger.done.wait());
        // The watchdog is stopped last, so it can still walk the registry while the agents stop.
        agents.stop();
        agents.stopWatchdog();
        EXPECT_EQ(agents.size(), static_cast<std::size_t>(kAgents + kLateAgents));
    }
    // Summed up first, so a broken run gives three numbers instead of up to 100000 messages.
    int lost = 0;
    int doubled = 0;
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
        lost += ledger.seen[i] == 0 ? 1 : 0;
        doubled += ledger.seen[i] > 1 ? 1 : 0;
        wrong += ledger.kind[i] != ledger.expected[i] ? 1 : 0;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(model.live(), 0);
    // One block from the model for each call; the callers themselves take none.
    EXPECT_EQ(model.allocations(), kCalls);
}
