#pragma once

// The two agent implementations: one thread, or a pool of threads, taking
// the procedures of one queue in posting order. Both share this template,
// which owns the threads, the queue, the agent's recorder and its share of
// the process-wide start barrier (StartupSync.h).
//
// Life: created (queue closed) -> start (queue open, threads waiting at the
// barrier; posts accumulate) -> run or any agent's go (procedures run) ->
// stop (the final procedure is queued behind what was posted before it) ->
// the final procedure runs (queue closed, threads leave) -> join -> detach.
// Procedures still queued when the threads leave are called with false
// (cancelled) on the last thread, so that the jobs among them free
// themselves and the callers are told.
//
// Threads: schedule from any thread; start, run, stop, join and detach from
// the owning (registry's) thread. Procedures of a one-thread agent never
// overlap; a pool takes them in order but may run several at once.
//
// Example:
//   SingleThreadedAgentBuilder<WaitAllStartupSync, EmptyRecorder, thread::pthread::Thread> agent(0);
//   (void)agent.start("Worker");
//   Procedure hello([](bool run) { if (run) say("hello"); });
//   (void)agent.schedule(hello);
//   (void)agent.run();  // opens the barrier: "hello"
//   (void)agent.stop();
//   (void)agent.join();

#include <boost/container/flat_map.hpp>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/exec/AgentProviderBase.h"
#include "core/exec/Procedure.h"
#include "core/exec/RecorderBase.h"
#include "core/exec/Scheduler.h"
#include "core/exec/StartupSync.h"
#include "core/thread/ScopedLock.h"
#include "core/thread/Thread.h"

namespace ze::core::exec {

namespace detail {

struct SingleThreadedAgentPolicy {
    static constexpr bool kMultiThreaded = false;
};

struct MultiThreadedAgentPolicy {
    static constexpr bool kMultiThreaded = true;

    // Enters a freshly created pool thread into the registration table (an
    // identity already present keeps its entry) and registers it with the
    // recorder under its full name and 1-based index.
    template <class Recorder>
    struct OnStartup {
        template <class Table>
        static void apply(Table& table, Recorder& recorder, const thread::pthread::Thread& created,
                          const std::string& name, uint16_t index) {
            table.emplace(created.native(), index);
            recorder.registerThread(&created, name.c_str(), index);
        }
    };
};

template <class Sync, class Recorder, class ThreadKind, class Scheduler, class Policy>
class ThreadedAgentBuilder final : public AgentProviderBase {
    static constexpr bool kPool = Policy::kMultiThreaded;
    using Threads = std::conditional_t<kPool, std::unique_ptr<ThreadKind>, ThreadKind>;

public:
    // poolSize is ignored by the one-thread form; a pool has at least one
    // thread. The recorder is built from recorderArgs.
    template <class... RecorderArgs>
    explicit ThreadedAgentBuilder(uint16_t poolSize, RecorderArgs&&... recorderArgs)
        : m_Recorder(std::forward<RecorderArgs>(recorderArgs)...),
          m_Sync(new Sync()),
          m_ThreadCount(kPool ? (poolSize > 0 ? poolSize : 1) : 0) {
        m_Recorder.init(m_ThreadCount);
    }

    ~ThreadedAgentBuilder() override {
        if (threadsJoinable()) {
            // Still running: the threads end before the memory they use
            // goes. Threads still waiting at the barrier leave at once.
            (void)stop();
            m_Sync->abort();
            (void)joinThreads();
        }
        m_Sync.reset();
        cancelQueued();
        (void)pthread_cond_destroy(&m_TableCondition);
        (void)pthread_mutex_destroy(&m_TableMutex);
    }

    ThreadedAgentBuilder(const ThreadedAgentBuilder&) = delete;
    ThreadedAgentBuilder& operator=(const ThreadedAgentBuilder&) = delete;

    bool initialize() override { return true; }

    bool start(const char* name) override {
        if constexpr (kPool) {
            return startPool(name);
        } else {
            return startThread(name);
        }
    }

    bool run() override { return m_Sync->go(); }

    bool stop() override {
        if (!threadsJoinable()) {
            return true;
        }
        Procedure final(LockScheduler{this}, typeid(LockScheduler));
        if (schedule(final) && m_JoinPending) {
            (void)joinThreads();
        }
        // Joined also when the queue refused the final procedure: it is
        // closed only where every thread then leaves (a thread the barrier
        // sent home closes it and wakes the others), and a thread left
        // unjoined would outlive the queue it waits on.
        m_JoinPending = true;
        return true;
    }

    bool join() override {
        if (m_JoinPending && (joinThreads() || !threadsJoinable())) {
            m_JoinPending = false;
        }
        return true;
    }

    bool detach() override {
        bool ok = true;
        if constexpr (kPool) {
            if (m_Threads) {
                for (std::size_t i = 0; i < m_Threads->size(); ++i) {
                    if ((*m_Threads)[i].isJoinable()) {
                        ok = (*m_Threads)[i].detach() && ok;
                    }
                }
                m_Threads.reset();
            }
        } else {
            if (m_Threads.isJoinable()) {
                ok = m_Threads.detach();
            }
        }
        m_JoinPending = false;
        m_Sync->reset();
        if constexpr (kPool) {
            thread::ScopedLock lock(m_TableMutex);
            m_TableOpen = false;
            m_Table.clear();
        }
        return ok;
    }

    RecorderBase& recorder() override { return m_Recorder; }
    Recorder& typedRecorder() { return m_Recorder; }

    bool schedule(Procedure& procedure) override {
        m_Recorder.scheduled();
        return m_Scheduler.schedule(procedure);
    }

    uint16_t threadCount() const { return m_ThreadCount; }
    // Procedures waiting in the queue.
    std::size_t queued() { return m_Scheduler.size(); }

    // The final procedure: aborts the barrier and closes the queue, so that
    // the threads leave once they come to it.
    struct LockScheduler {
        void operator()(bool run) const {
            if (!run) {
                return;
            }
            builder->m_Sync->abort();
            if constexpr (!kPool) {
                builder->m_FinalRan = true;  // on the thread that runs the procedures
            }
            thread::ScopedLock lock(builder->m_Scheduler.mutex());
            (void)builder->m_Scheduler.fifo().close();
            if constexpr (kPool) {
                (void)pthread_cond_broadcast(&builder->m_Scheduler.condition());
            }
        }
        ThreadedAgentBuilder* builder;
    };

private:
    struct Box {
        ThreadedAgentBuilder* builder;
    };

    static void* entry(void* argument) {
        std::unique_ptr<Box> box(static_cast<Box*>(argument));
        if constexpr (kPool) {
            box->builder->poolLoop();
        } else {
            box->builder->threadLoop();
        }
        return nullptr;
    }

    bool threadsJoinable() const {
        if constexpr (kPool) {
            return thread::ThreadPool::lastJoinable(m_Threads.get());
        } else {
            return m_Threads.isJoinable();
        }
    }

    bool joinThreads() {
        if constexpr (kPool) {
            return thread::ThreadPool::joinAll(m_Threads.get());
        } else {
            return m_Threads.join();
        }
    }

    bool startThread(const char* name) {
        if (m_Threads.isJoinable() || !m_Scheduler.open()) {
            return false;
        }
        m_FinalRan = false;
        // Registered before the thread exists: once the barrier is open the
        // thread may run, and log under its name, at once.
        m_Recorder.registerThread(&m_Threads, name, 0);
        auto* box = new Box{this};
        if (!thread::pthread::Thread::create(m_Threads, &entry, box, name)) {
            delete box;
            (void)m_Scheduler.close();
            return false;
        }
        return true;
    }

    bool startPool(const char* name) {
        if (thread::ThreadPool::lastJoinable(m_Threads.get()) || !m_Scheduler.open()) {
            return false;
        }
        const std::string agentName = name != nullptr ? name : "";
        const std::size_t size = m_ThreadCount;
        m_Running.store(static_cast<int>(size));
        {
            thread::ScopedLock lock(m_TableMutex);
            m_Table.clear();
            m_Table.reserve(size);
            m_StartFailed = false;
        }
        auto pool = std::make_unique<ThreadKind>(size);
        bool failed = false;
        for (std::size_t i = 0; i < size && !failed; ++i) {
            const std::string threadName = thread::poolThreadName(size, i, agentName);
            auto* box = new Box{this};
            const char* kernelName = name != nullptr ? threadName.c_str() : nullptr;
            if (!thread::pthread::Thread::create((*pool)[i], &entry, box, kernelName)) {
                delete box;
                failed = true;
                break;
            }
            thread::ScopedLock lock(m_TableMutex);
            Policy::template OnStartup<Recorder>::apply(m_Table, m_Recorder, (*pool)[i], threadName,
                                                        static_cast<uint16_t>(i + 1));
        }
        {
            // The pool threads wait for this before they do anything, so
            // that each finds its index and a failed start lets them go.
            thread::ScopedLock lock(m_TableMutex);
            m_StartFailed = failed;
            m_TableOpen = true;
            (void)pthread_cond_broadcast(&m_TableCondition);
        }
        if (failed) {
            // Joined, not detached: detached threads would outlive this
            // builder's memory.
            for (std::size_t i = 0; i < size; ++i) {
                (void)(*pool)[i].join();
            }
            (void)m_Scheduler.close();
            thread::ScopedLock lock(m_TableMutex);
            m_TableOpen = false;
            m_Table.clear();
            return false;
        }
        m_Threads = std::move(pool);
        return true;
    }

    // A recorder may offer beginFollowing(procedure, index): the begin of a
    // procedure taken straight after the end of the previous one on the same
    // thread, which can reuse that end's clock reading.
    template <class R, class = void>
    struct ChainsTimes : std::false_type {};
    template <class R>
    struct ChainsTimes<R, std::void_t<decltype(std::declval<R&>().beginFollowing(std::declval<const Procedure&>(),
                                                                                   uint16_t()))>>
        : std::true_type {};

    void runOne(Procedure& procedure, uint16_t index, bool following) {
        if constexpr (ChainsTimes<Recorder>::value) {
            if (following) {
                m_Recorder.beginFollowing(procedure, index);
            } else {
                m_Recorder.begin(procedure, index);
            }
        } else {
            (void)following;
            m_Recorder.begin(procedure, index);
        }
        procedure(true);
        m_Recorder.end(procedure, index);
    }

    // Runs what the queue hands out until it closes. The one thread takes
    // everything queued at once and runs it outside the lock, so that
    // posters rarely meet it at the mutex; once the final procedure has run,
    // the rest of that batch stays in taken, unrun, as if still queued. A
    // pool thread takes one procedure at a time, and goes on trying after a
    // failed wait, where the one thread gives up (closing the queue).
    void serve(uint16_t index, std::deque<Procedure>& taken) {
        pthread_mutex_t& mutex = m_Scheduler.mutex();
        FIFOScheduler& fifo = m_Scheduler.fifo();
        if (!m_Sync->waitForStart()) {
            // Pool threads that passed the barrier before it was aborted may
            // already wait for work: they must see the queue close.
            thread::ScopedLock lock(mutex);
            (void)fifo.close();
            if constexpr (kPool) {
                (void)pthread_cond_broadcast(&m_Scheduler.condition());
            }
            return;
        }
        if (!thread::lockMutex(mutex)) {
            return;
        }
        bool following = false;
        while (fifo.isOpen()) {
            while (fifo.isOpen() && fifo.empty()) {
                following = false;
                if (pthread_cond_wait(&m_Scheduler.condition(), &mutex) != 0) {
                    break;
                }
            }
            if (fifo.empty()) {
                if constexpr (kPool) {
                    continue;
                } else {
                    (void)fifo.close();
                    break;
                }
            }
            if constexpr (kPool) {
                taken.emplace_back();
                (void)fifo.pop(taken.back());
            } else {
                fifo.takeAll(taken);
            }
            (void)thread::unlockMutex(mutex);
            while (!taken.empty() && !finalRan()) {
                runOne(taken.front(), index, following);
                following = true;
                taken.pop_front();
            }
            if (!thread::lockMutex(mutex)) {
                return;
            }
        }
        (void)thread::unlockMutex(mutex);
    }

    // Only the one thread asks: in a pool the final procedure runs on any
    // thread, and each pool thread holds at most one procedure anyway.
    bool finalRan() const {
        if constexpr (kPool) {
            return false;
        } else {
            return m_FinalRan;
        }
    }

    void threadLoop() {
        m_Recorder.threadStarted(0);
        std::deque<Procedure> batch;
        serve(0, batch);
        for (Procedure& procedure : batch) {
            procedure(false);
        }
        batch.clear();
        cancelQueued();
        m_Sync->finished();
    }

    void poolLoop() {
        uint16_t index = 0;
        {
            thread::ScopedLock lock(m_TableMutex);
            while (!m_TableOpen) {
                (void)pthread_cond_wait(&m_TableCondition, &m_TableMutex);
            }
            if (m_StartFailed) {
                return;
            }
            const auto found = m_Table.find(pthread_self());
            index = found != m_Table.end() ? found->second : 0;
        }
        m_Recorder.threadStarted(index);
        std::deque<Procedure> taken;
        serve(index, taken);
        if (m_Running.fetch_sub(1) == 1) {
            cancelQueued();
            m_Sync->finished();
        }
    }

    // Calls what is left in the (closed) queue with false, outside the lock:
    // a cancelled procedure may post elsewhere.
    void cancelQueued() {
        std::deque<Procedure> left;
        {
            thread::ScopedLock lock(m_Scheduler.mutex());
            m_Scheduler.fifo().takeAll(left);
        }
        for (Procedure& procedure : left) {
            procedure(false);
        }
    }

    Recorder m_Recorder;
    std::unique_ptr<StartupSync> m_Sync;
    const uint16_t m_ThreadCount;
    // The thread or the pool; joinable from start until joined.
    Threads m_Threads{};
    Scheduler m_Scheduler;
    // A final procedure has been queued and its threads wait to be joined.
    bool m_JoinPending = false;
    // One-thread form: the final procedure has run (written and read on the
    // agent's thread; a new start clears it before the thread exists).
    bool m_FinalRan = false;

    // Pool only: which pool thread has which index, published to the pool
    // threads once the whole pool is started.
    pthread_mutex_t m_TableMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_TableCondition = PTHREAD_COND_INITIALIZER;
    bool m_TableOpen = false;
    bool m_StartFailed = false;
    boost::container::flat_map<pthread_t, uint16_t> m_Table;
    std::atomic<int> m_Running{0};
};

}  // namespace detail

template <class Sync, class Recorder, class Thread>
using SingleThreadedAgentBuilder =
    detail::ThreadedAgentBuilder<Sync, Recorder, Thread, SynchronizedScheduler<FIFOScheduler, false>,
                                 detail::SingleThreadedAgentPolicy>;

template <class Sync, class Recorder, class Pool>
using MultiThreadedAgentBuilder =
    detail::ThreadedAgentBuilder<Sync, Recorder, Pool, SynchronizedScheduler<FIFOScheduler, true>,
                                 detail::MultiThreadedAgentPolicy>;

}  // namespace ze::core::exec
