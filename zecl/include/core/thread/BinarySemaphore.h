#pragma once

// A POSIX semaphore starting at 0, for a thread that waits until some other
// thread, or a signal handler, tells it to go on (the stand-alone start-up
// waits on one until SIGTERM or SIGINT arrives).
//
// Threads: wait and post from any thread; post is safe in a signal handler.
//
// Example:
//   static BinarySemaphore s_Stop;
//   void onSignal(int) { s_Stop.post(); }
//   ...
//   if (!s_Stop.wait()) { /* sem_wait failed for another reason than EINTR */ }

#include <semaphore.h>

namespace ze::core::thread {

class BinarySemaphore {
public:
    BinarySemaphore();
    ~BinarySemaphore();
    BinarySemaphore(const BinarySemaphore&) = delete;
    BinarySemaphore& operator=(const BinarySemaphore&) = delete;

    // Waits for a post, going on waiting when a signal interrupts the wait;
    // false on any other failure of sem_wait.
    [[nodiscard]] bool wait();
    // Async-signal-safe; false when sem_post fails.
    bool post();

private:
    sem_t m_Semaphore;
};

}  // namespace ze::core::thread
