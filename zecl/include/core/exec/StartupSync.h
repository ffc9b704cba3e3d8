#pragma once

// Start synchronisation of agents. WaitAllStartupSync is the process-wide
// start barrier: every instance shares one state (0 idle, 1 go, 2 abort), so
// the first go of any agent releases the waiting threads of every agent,
// an agent started while the state is 1 runs at once, and after an abort
// (an agent's final procedure) agents started later end their threads at
// once, until a reset or the end of the last instance sets it back to 0.
// An agent that was run keeps running whenever its threads reach the
// barrier.
//
// Threads: every operation from any thread, under the one process-wide mutex.
//
// Example:
//   WaitAllStartupSync sync;
//   // worker thread: if (!sync.waitForStart()) { return; /* aborted */ }
//   // starting thread, once everything is wired:
//   (void)sync.go();

namespace ze::core::exec {

class StartupSync {
public:
    virtual ~StartupSync() = default;
    // Blocks while the barrier is closed; true when it opened with go.
    virtual bool waitForStart() = 0;
    virtual bool go() = 0;
    virtual void abort() = 0;
    virtual void finished() = 0;
    virtual void reset() = 0;
};

class NoStartupSync final : public StartupSync {
public:
    bool waitForStart() override { return true; }
    bool go() override { return true; }
    void abort() override {}
    void finished() override {}
    void reset() override {}
};

class WaitAllStartupSync final : public StartupSync {
public:
    enum State { kIdle = 0, kGo = 1, kAbort = 2 };

    WaitAllStartupSync();
    ~WaitAllStartupSync() override;
    WaitAllStartupSync(const WaitAllStartupSync&) = delete;
    WaitAllStartupSync& operator=(const WaitAllStartupSync&) = delete;

    // False when aborted before a go released the caller, or when locking
    // or waiting fails. A thread that was waiting when a go came passes even
    // when an abort follows before it wakes, and so does every thread of an
    // instance whose own go succeeded (an agent that was run), however late
    // it comes to the barrier: another agent's stop must not send home the
    // threads of an agent still running.
    bool waitForStart() override;
    // From idle to go (answering whether the broadcast succeeded); otherwise
    // whether the state already is go. Either way a true answer releases
    // this instance until its reset.
    bool go() override;
    void abort() override;
    void finished() override {}
    void reset() override;

    // The shared state, for diagnostics and tests.
    static int state();
    static int instances();

private:
    // This instance's go succeeded; under the process-wide mutex.
    bool m_Released = false;
};

}  // namespace ze::core::exec
