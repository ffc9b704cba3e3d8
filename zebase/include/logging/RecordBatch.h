#pragma once

// RecordBatch: gathers the records of a backlog hand-over into few large
// writes. A connection adapter bounds the writes it holds (not their
// bytes), and a content queue hands over up to its whole capacity at once:
// record by record that bound would drop most of a long backlog.
//
// Threads: its own mutex guards the bytes and is held while they are
// handed to send, so batches leave in the order they were made. Take it
// after the content queue's mutex, never before.
//
// Example:
//   m_Batch.add(record, size, [this](const char* d, size_t n) { return m_Adapter->write(d, n); });
//   ...
//   m_Batch.flush(send);   // at the end of the hand-over, and before any direct write

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace ze::base::log {

class RecordBatch {
public:
    // A batch goes out once it holds this many bytes.
    static constexpr std::size_t kLimit = 64 * 1024;

    // send (const char*, size_t) answers whether the medium took the bytes.
    // Both answer how many records were lost because it did not.
    template <class Send>
    uint32_t add(const char* data, std::size_t size, Send send) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Bytes.append(data, size);
        ++m_Records;
        return m_Bytes.size() >= kLimit ? sendLocked(send) : 0;
    }

    template <class Send>
    uint32_t flush(Send send) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Bytes.empty() ? 0 : sendLocked(send);
    }

private:
    template <class Send>
    uint32_t sendLocked(Send send) {
        const bool sent = send(m_Bytes.data(), m_Bytes.size());
        const uint32_t lost = sent ? 0 : m_Records;
        m_Bytes.clear();
        m_Records = 0;
        return lost;
    }

    std::mutex m_Mutex;
    std::string m_Bytes;
    uint32_t m_Records = 0;
};

}  // namespace ze::base::log
