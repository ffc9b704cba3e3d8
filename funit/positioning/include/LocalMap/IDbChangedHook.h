#pragma once

// IDbChangedHook: told when the map database behind the local map's source
// has changed (its fingerprint differs from the known one). The local map
// calls it without holding its own lock, on the thread that delivered the
// fingerprint, so an implementation may take locks that rank above the local
// map's (the worker's, the map matcher's); it should only note the change and
// act on it from its own thread. Not owned by the local map.
//
// Example:
//   void Worker::dbChanged() { m_DbUpdateRequested = true; }  // an atomic flag

namespace ze::funit::positioning {

class IDbChangedHook {
public:
    virtual ~IDbChangedHook() = default;

    virtual void dbChanged() = 0;
};

}  // namespace ze::funit::positioning
