#pragma once

// The framework's thin layer over pthreads: a joinable thread record, a
// fixed-size pool of them, the naming rule every framework thread gets, and
// small helpers (sleep, yield, kernel thread id, names).
//
// Naming rule: the text after the last ':' of the given name, at most 15
// characters (the kernel's limit), trailing blanks and '*' removed. So the
// agent "PosPhysicalTracking" runs on "PosPhysicalTrac" and the first thread
// of the pool of agent W on "W#1".
//
// Threads: a record or pool belongs to one owner (an agent builder) and is
// used from one thread at a time; the free functions may be called anywhere.
//
// Example:
//   pthread::Thread worker;
//   if (!pthread::Thread::create(worker, &entry, box, "Reader")) { delete box; }
//   ...
//   (void)worker.join();

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ze::core::thread {

namespace pthread {

class Thread {
public:
    using StartRoutine = void* (*)(void*);

    Thread() = default;
    // Records move (a builder takes over a fresh thread); a joinable record
    // must be joined or detached by its owner before it is dropped.
    Thread(Thread&& other) noexcept { swap(other); }
    Thread& operator=(Thread&& other) noexcept {
        swap(other);
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() = default;

    // Starts a joinable thread with default attributes running
    // routine(argument) and names it when name is not null. False when the
    // thread cannot be created: nothing runs, the record stays empty and the
    // caller still owns argument.
    [[nodiscard]] static bool create(Thread& record, StartRoutine routine, void* argument, const char* name);

    // False when the record is not joinable; otherwise the flag is cleared
    // and the answer is whether pthread_join / pthread_detach succeeded.
    [[nodiscard]] bool join();
    [[nodiscard]] bool detach();

    bool isJoinable() const { return m_Joinable; }
    pthread_t native() const { return m_Thread; }

    void swap(Thread& other) noexcept;

private:
    pthread_t m_Thread{};
    bool m_Joinable = false;
};

}  // namespace pthread

// A fixed number of thread records, created whole and deleted whole.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t size) : m_Threads(new pthread::Thread[size]), m_Size(size) {}

    std::size_t size() const { return m_Size; }
    pthread::Thread& operator[](std::size_t index) { return m_Threads[index]; }
    const pthread::Thread& operator[](std::size_t index) const { return m_Threads[index]; }

    // Joins every joinable thread; true only when each join succeeded and
    // none was left unjoinable. False for a missing pool.
    [[nodiscard]] static bool joinAll(ThreadPool* pool);
    // Detaches every thread, deletes the pool and clears the owner's pointer;
    // true only when every detach succeeded.
    [[nodiscard]] static bool detachAll(std::unique_ptr<ThreadPool>& pool);
    // The joinable flag of the last thread; false for a missing or empty pool.
    static bool lastJoinable(const ThreadPool* pool);

private:
    std::unique_ptr<pthread::Thread[]> m_Threads;
    std::size_t m_Size;
};

// The kernel name the rule above makes of a name (null gives "").
std::string kernelThreadName(const char* name);

// Name of thread index (0-based) of a pool of poolSize threads: the agent
// name itself below two threads, else the agent name, "#" and index + 1.
std::string poolThreadName(std::size_t poolSize, std::size_t index, const std::string& agentName);

// Sleeps on the injectable clock (ze::base::os::Clock::current()), so that
// tests drive it; always true.
bool sleep(uint32_t milliseconds);
void yield();

// The kernel thread id of the calling thread.
int32_t getTid();

// Names are read through the kernel's 16-byte buffer. The pthread_t form
// first sets name to "noname" and replaces it when the name can be read.
[[nodiscard]] bool getName(const pthread::Thread& thread, std::string& name);
[[nodiscard]] bool getName(pthread_t thread, std::string& name);
// Names a created thread by the rule above; false for an empty record.
[[nodiscard]] bool setName(const pthread::Thread& thread, const char* name);
// The calling thread's name ("noname" when it cannot be read).
std::string currentName();

}  // namespace ze::core::thread
