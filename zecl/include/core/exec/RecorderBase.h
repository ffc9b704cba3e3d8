#pragma once

// How an agent builder reports to its recorder: the records of its threads,
// every posting attempt, and the begin and end of every procedure. Index 0
// is the single thread of a one-thread agent; pool threads are 1 to n.
//
// Threads: init and registerThread on the thread that builds and starts the
// agent, before its threads run; threadStarted, begin and end on the
// agent's threads; scheduled on any posting thread.
//
// Example:
//   class Counting : public EmptyRecorder { void scheduled() override { ++m_Posts; } ... };

#include <cstdint>

namespace ze::core::thread::pthread {
class Thread;
}

namespace ze::core::exec {

struct Procedure;

class RecorderBase {
public:
    virtual ~RecorderBase() = default;
    // 0 for a one-thread agent, else the pool size.
    virtual void init(uint16_t threadCount) = 0;
    // The thread may not have been created yet; name is its full name.
    virtual void registerThread(const thread::pthread::Thread* thread, const char* name, uint16_t index) = 0;
    virtual void threadStarted(uint16_t index) = 0;
    virtual void scheduled() = 0;
    virtual void begin(const Procedure& procedure, uint16_t index) = 0;
    virtual void end(const Procedure& procedure, uint16_t index) = 0;
};

class EmptyRecorder : public RecorderBase {
public:
    void init(uint16_t) override {}
    void registerThread(const thread::pthread::Thread*, const char*, uint16_t) override {}
    void threadStarted(uint16_t) override {}
    void scheduled() override {}
    void begin(const Procedure&, uint16_t) override {}
    void end(const Procedure&, uint16_t) override {}
};

}  // namespace ze::core::exec
