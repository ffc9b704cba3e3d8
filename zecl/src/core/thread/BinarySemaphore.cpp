/*
 * Wraps a semaphore private to the process that starts at zero, so a wait blocks until there has
 * been a post.
 */
#include "core/thread/BinarySemaphore.h"

#include <cerrno>

namespace ze::core::thread {

BinarySemaphore::BinarySemaphore() { (void)sem_init(&m_Semaphore, 0, 0); }

BinarySemaphore::~BinarySemaphore() { (void)sem_destroy(&m_Semaphore); }

bool BinarySemaphore::wait() {
    for (;;) {
        errno = 0;
        if (sem_wait(&m_Semaphore) == 0) {
            return true;
        }
        // A wait interrupted by a signal handler is simply repeated.
        if (errno != EINTR) {
            return false;
        }
    }
}

bool BinarySemaphore::post() { return sem_post(&m_Semaphore) == 0; }

}  // namespace ze::core::thread
