#pragma once

// MapSlopeQueue: the map slopes one candidate met, by timestamp, read back
// one pitch delay later. The vehicle's slope comes from the dead-reckoning
// pitch, which lags behind the road; comparing it with the slope of the map
// from that much earlier lines the two up.
//
// push appends (a timestamp below the last one empties the queue first,
// logged at DEBUG on this class's context); take drops the entries older than
// timestamp - delay and answers the oldest remaining one, which stays.
// Entries beyond kMaxEntries push the oldest out, so a queue that is pushed
// to but never read (a candidate that never advances) stays bounded.
//
// Not copyable (copyFrom copies explicitly); no lock (the matcher's thread).
//
// Example:
//   MapSlopeQueue queue;
//   queue.push(5000, true, 2.5);
//   queue.push(6000, true, 3.0);
//   double slope = 0.0;
//   const bool valid = queue.take(7000, 2000, slope);  // true, 2.5 (pushed at 5000)

#include <cstddef>
#include <cstdint>
#include <vector>

#include "basics/NoCopy.h"

namespace ze::funit::positioning {

class MapSlopeQueue : private ze::base::basics::NoCopy {
public:
    // Far more than one pitch delay of results holds.
    static constexpr size_t kMaxEntries = 1024;

    MapSlopeQueue() = default;

    void copyFrom(const MapSlopeQueue& other);

    // Timestamp in ms; value in percent, valid false when the link had none.
    void push(uint32_t timestamp, bool valid, double value);
    // With timestamp > delayMs, drops the entries older than timestamp -
    // delayMs. An empty queue answers false and leaves value alone; otherwise
    // value becomes the oldest entry's and its valid flag is the answer.
    bool take(uint32_t timestamp, uint32_t delayMs, double& value);

    size_t size() const { return m_Entries.size() - m_Head; }
    bool empty() const { return size() == 0; }
    uint32_t getLastTimestamp() const { return m_LastTimestamp; }

private:
    struct Entry {
        uint32_t m_Timestamp;
        bool m_Valid;
        double m_Value;
    };

    void dropFront(size_t count);

    uint32_t m_LastTimestamp = 0;
    // Live entries are m_Entries[m_Head..]; the dead front is reclaimed once
    // it outweighs them, so dropping from the front costs no move per entry.
    std::vector<Entry> m_Entries;
    size_t m_Head = 0;
};

}  // namespace ze::funit::positioning
