// Throughput of the agent framework beside two bare references, in one run:
//   posts: one thread posts procedures to one agent, which runs them;
//   round trip: a caller on one agent calls an implementation on another,
//               which responds; the handler on the caller's agent sends the
//               next call (one call in flight).
// References: a boost::asio::io_context run by one thread, and a queue of
// std::function under a mutex and a condition variable. The three kinds take
// turns round by round; per round the ratio of the agent to the mutex queue,
// min and median over the rounds; and the processor time each post took
// (poster and runner together), which the machine's other load disturbs
// less than the rates. Place the threads with taskset to compare core
// placements (taskset -c 0, 0-1, 0-2).
//
// Build in release and run by hand: build/release/zecl/test/zecl_agent_bench
// [posts|trips [rounds]] (both parts, 7 rounds, when not given).

#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Echo.h"
#include "comm/Callback.h"
#include "comm/LocalProxy.h"
#include "core/Agents.h"
#include "core/memory/Model.h"
#include "test/BenchRounds.h"
#include "test/Countdown.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPosts = 1000000;
constexpr int kTrips = 50000;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The plain queue every worker pool starts from.
class BareQueue {
public:
    BareQueue() : m_Thread([this] { loop(); }) {}
    ~BareQueue() {
        post({});
        m_Thread.join();
    }
    void post(std::function<void()> f) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Queue.push_back(std::move(f));
        }
        m_Ready.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Ready.wait(lock, [&] { return !m_Queue.empty(); });
                f = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
            if (!f) {
                return;
            }
            f();
        }
    }
    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    std::deque<std::function<void()>> m_Queue;
    std::thread m_Thread;
};

class IoThread {
public:
    IoThread() : m_Guard(m_Io.get_executor()), m_Thread([this] { m_Io.run(); }) {}
    ~IoThread() {
        m_Guard.reset();
        m_Thread.join();
    }
    boost::asio::io_context& io() { return m_Io; }

private:
    boost::asio::io_context m_Io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_Guard;
    std::thread m_Thread;
};

double processCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The processor time of the process per post in the last postRate: the
// poster's and the runner's together, whatever share of the machine they
// got (the other threads wait meanwhile).
double g_CpuNsPerPost = 0;

// Posts n increments and waits for the last one; answers posts per second.
template <class Post>
double postRate(Post post) {
    std::atomic<int> count{0};
    ze::test::Countdown done(1);
    const double cpu = processCpuNs();
    const auto start = Clock::now();
    for (int i = 0; i < kPosts; ++i) {
        post([&count, &done] {
            if (count.fetch_add(1, std::memory_order_relaxed) + 1 == kPosts) {
                done.countDown();
            }
        });
    }
    (void)done.wait(std::chrono::minutes(5));
    const double rate = kPosts / seconds(start);
    g_CpuNsPerPost = (processCpuNs() - cpu) / kPosts;
    return rate;
}

double agentPosts(const ze::core::Agent& agent) {
    return postRate([&](auto f) {
        ze::core::exec::Procedure p([f](bool run) {
            if (run) {
                f();
            }
        });
        (void)agent.schedule(p);
    });
}

class Caller : public ze::comm::Callback<Caller, ze::core::ResourcesBinder> {
public:
    using PingRequest = Request<ze::test::Echo::PingOp>;
    Caller(const ze::core::Agent& agent, const ze::comm::LocalProxy<ze::test::Echo>& target)
        : Callback(&ze::core::memory::defaultModel(), agent), m_Target(target) {}
    void next() { (void)send<PingRequest>(m_Target, ze::test::Echo::PingArg{m_Left, ze::test::Echo::kRespond}); }
    int m_Left = 0;
    ze::test::Countdown* m_Done = nullptr;

private:
    friend class ze::comm::Callback<Caller, ze::core::ResourcesBinder>;
    void onResult(const PingRequest&, const ze::test::Echo::PingRes&) {
        if (--m_Left > 0) {
            next();
        } else {
            m_Done->countDown();
        }
    }
    void onFailure(const PingRequest&) {}
    void onCancel(const PingRequest&) {}
    ze::comm::LocalProxy<ze::test::Echo> m_Target;
};

double agentTrips(Caller& caller) {
    ze::test::Countdown done(1);
    caller.m_Done = &done;
    caller.m_Left = kTrips;
    const auto start = Clock::now();
    caller.next();
    (void)done.wait(std::chrono::minutes(5));
    return kTrips / seconds(start);
}

// One message to the other side and back, kTrips times.
template <class PostA, class PostB>
double pingPong(PostA postToA, PostB postToB) {
    ze::test::Countdown done(1);
    int left = kTrips;
    std::function<void()> onA;
    std::function<void()> onB = [&] { postToA(onA); };
    onA = [&] {
        if (--left > 0) {
            postToB(onB);
        } else {
            done.countDown();
        }
    };
    const auto start = Clock::now();
    postToB(onB);
    (void)done.wait(std::chrono::minutes(5));
    return kTrips / seconds(start);
}

// The rates of each kind, the kinds taking turns round by round, so that
// each sees the same load of the machine (wake-up latencies dominate the
// round trips and vary with it).
template <class A, class B, class C>
void rounds(int count, A a, B b, C c, ze::test::BenchRounds& ra, ze::test::BenchRounds& rb,
            ze::test::BenchRounds& rc) {
    for (int i = 0; i < count; ++i) {
        ra.add(a() / 1e6);
        rb.add(b() / 1e6);
        rc.add(c() / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    ze::core::Agents agents;
    const ze::core::Agent one = agents.getAgent("BenchPosts", 60000, 1);
    const ze::core::Agent a = agents.getAgent("BenchCaller", 60000, 1);
    const ze::core::Agent b = agents.getAgent("BenchTarget", 60000, 1);
    (void)agents.start();
    (void)agents.run();
    ze::test::EchoImpl echo;
    Caller caller(a, ze::comm::LocalProxy<ze::test::Echo>(
                         b, ze::core::memory::ControlledPtr<ze::test::Echo>::unmanaged(&echo)));

    ze::test::BenchRounds agentPost("posts, one agent");
    ze::test::BenchRounds asioPost("posts, asio io_context");
    ze::test::BenchRounds barePost("posts, mutex+cv queue");
    ze::test::BenchRounds agentTrip("call round trips, two agents");
    ze::test::BenchRounds asioTrip("round trips, two asio io_contexts");
    ze::test::BenchRounds bareTrip("round trips, two mutex+cv queues");
    ze::test::BenchRounds agentCpu("processor ns per post, one agent");
    ze::test::BenchRounds asioCpu("processor ns per post, asio io_context");
    ze::test::BenchRounds bareCpu("processor ns per post, mutex+cv queue");
    if (only.empty() || only == "posts") {
        IoThread io;
        BareQueue queue;
        // The rates, and beside each the processor time it took.
        auto with = [](ze::test::BenchRounds& cpu, double rate) {
            cpu.add(g_CpuNsPerPost);
            return rate;
        };
        rounds(
            count, [&] { return with(agentCpu, agentPosts(one)); },
            [&] { return with(asioCpu, postRate([&](auto f) { boost::asio::post(io.io(), f); })); },
            [&] { return with(bareCpu, postRate([&](auto f) { queue.post(f); })); }, agentPost, asioPost, barePost);
    }
    if (only.empty() || only == "trips") {
        IoThread ioA;
        IoThread ioB;
        BareQueue queueA;
        BareQueue queueB;
        rounds(
            count, [&] { return agentTrips(caller); },
            [&] {
                return pingPong([&](std::function<void()>& f) { boost::asio::post(ioA.io(), [&f] { f(); }); },
                                [&](std::function<void()>& f) { boost::asio::post(ioB.io(), [&f] { f(); }); });
            },
            [&] {
                return pingPong([&](std::function<void()>& f) { queueA.post([&f] { f(); }); },
                                [&](std::function<void()>& f) { queueB.post([&f] { f(); }); });
            },
            agentTrip, asioTrip, bareTrip);
    }
    agents.stop();

    std::printf("%d rounds (%d posts, %d round trips each): min / median millions per second\n", count, kPosts,
                kTrips);
    if (!agentPost.values().empty()) {
        ze::test::printRow(agentPost);
        ze::test::printRow(asioPost);
        ze::test::printRow(barePost);
        ze::test::printRatio("ratio agent / mutex+cv posts", agentPost, barePost, "at least 1.0");
        ze::test::printRow(agentCpu);
        ze::test::printRow(asioCpu);
        ze::test::printRow(bareCpu);
        ze::test::printRatio("ratio mutex+cv / agent processor time", bareCpu, agentCpu, "none");
    }
    if (!agentTrip.values().empty()) {
        ze::test::printRow(agentTrip);
        ze::test::printRow(asioTrip);
        ze::test::printRow(bareTrip);
        ze::test::printRatio("ratio agent / mutex+cv round trips", agentTrip, bareTrip, "none");
    }
    return 0;
}
