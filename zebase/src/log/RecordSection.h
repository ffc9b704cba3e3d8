#pragma once

// RecordSection: lets a log record use the installed registry and message
// logger through plain pointers, without the logging lock and without
// touching a reference count that every logging thread would share.
//
// Each thread marks, in a slot of its own, that it is inside a record and
// since when (a process-wide epoch). Whoever takes a registry or a logger
// out of its slot hands its last reference to retireAfterRecords instead of
// dropping it: the object is released once no record that may have seen it
// is still running, at once when none is, else by the last such record as
// it ends. So an object dies where its last user lets go, as a shared
// pointer would have it, and nobody ever waits for a record to end.
//
// Threads: any. Sections nest on one thread (a record logged from inside a
// sink); a thread's slot goes when the thread ends.
//
// Example:
//   {
//       RecordSection section;
//       IMessageLogger* logger = loggerInRecord();  // valid until the section ends
//       if (logger != nullptr) { logger->logText(...); }
//   }
//   ...
//   retireAfterRecords(std::move(previousLogger));  // outside the logging lock

#include <boost/shared_ptr.hpp>

namespace ze::base::log {

class RecordSection {
public:
    RecordSection();
    ~RecordSection();
    RecordSection(const RecordSection&) = delete;
    RecordSection& operator=(const RecordSection&) = delete;
};

// Releases the object once every record that began before this call has
// ended. Call it after the object has left its slot, without the logging
// lock: the release may run a destructor that logs or takes the lock.
void retireAfterRecords(boost::shared_ptr<void> object);

}  // namespace ze::base::log
