/*
 * Passes log records to the DLT user library, which does the framing and transport.
 * registerApplication() creates a library context per anchor id, and the log methods look it up by
 * that id and drop the record if it is not there. Each record is built in the DltContextData of
 * its Operation by a start, a run of argument writes and a finish, with that Operation's mutex
 * held throughout. The announcement context is made on first use by registerContext(). Timestamps
 * handed in by callers are not passed on to the library.
 */
#include "log/DltLibraryLogger.h"

#include <dlt/dlt.h>
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "log/SafeFormat.h"
#include "log/Context.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/ExtendedHeader.h"
#include "log/Levels.h"
#include "log/LogHelper.h"

namespace ze::base::log {

namespace {

// Shared by all loggers of the process and read when a context is registered, so a change does not
// touch contexts registered earlier.
std::atomic<bool> g_External{false};

// One lock (and one write buffer) per operation, process-wide, created on
// first use and never destroyed: records may still arrive during exit.
struct Operation {
    std::mutex m_Mutex;
    // Holds the half-built record between start and finish; a second thread writing into it would
    // mix two records.
    DltContextData m_Data{};
};

// Registration writes nothing: a lock is all it needs.
std::mutex& registration() {
    static std::mutex* s_Mutex = new std::mutex;
    return *s_Mutex;
}
Operation& announcement() {
    static Operation* s_Operation = new Operation;
    return *s_Operation;
}
Operation& text() {
    static Operation* s_Operation = new Operation;
    return *s_Operation;
}
Operation& protobuf() {
    static Operation* s_Operation = new Operation;
    return *s_Operation;
}

// The pointer is made as a DltContext and only then turned into void, so boost keeps the right
// deleter and the owner can hold it without knowing the type.
boost::shared_ptr<void> newContext() {
    auto context = boost::shared_ptr<DltContext>(new DltContext);
    std::memset(context.get(), 0, sizeof(DltContext));
    return context;
}

DltContext* asContext(void* handle) { return static_cast<DltContext*>(handle); }

// The library takes a raw length of 16 bits and a non-const pointer.
void writeRaw(DltContextData& data, const void* bytes, std::size_t size) {
    (void)dlt_user_log_write_raw(&data, const_cast<void*>(bytes), static_cast<uint16_t>(savedArgumentLength(size)));
}

// A missing tender still writes the tag and an empty raw argument, so the record has the same
// number of arguments either way.
void writeTender(DltContextData& data, const NDltTender::DltTender* tender) {
    const std::string bytes = tender != nullptr ? tender->SerializeAsString() : std::string();
    (void)dlt_user_log_write_uint32(&data, dltTenderTag());
    writeRaw(data, bytes.data(), bytes.size());
}

// A level the library has no name for is refused here, before it becomes a
// value of the library's enumeration.
bool start(DltContext* context, DltContextData& data, int level) {
    // The cast below would otherwise turn any integer into a DltLogLevelType. A false answer means
    // that no record is open: callers then write no argument and do not call finish.
    if (level < DLT_LOG_FATAL || level > DLT_LOG_VERBOSE) {
        return false;
    }
    return dlt_user_log_write_start(context, &data, static_cast<DltLogLevelType>(level)) > 0;
}

void registerDltContext(DltContext* context, const char* id, const char* name, int level, int traceStatus) {
    // With external configuration on, the level and trace status given here are ignored and the
    // library settles them; otherwise they are registered with the context.
    if (g_External.load()) {
        (void)dlt_register_context(context, id, name);
    } else {
        (void)dlt_register_context_ll_ts(context, id, name, level, traceStatus);
    }
}

}  // namespace

DltLibraryLogger::DltLibraryLogger(const std::string& applicationId, const std::string& description) {
    // Without the announce bit the application is not registered with the library.
    if ((LogHelper::getOutput() & kMaskAnnounce) == 0) {
        return;
    }
    // Against the headers this was built with.
    (void)dlt_check_library_version(_DLT_PACKAGE_MAJOR_VERSION, _DLT_PACKAGE_MINOR_VERSION);
    (void)dlt_register_app(applicationId.c_str(), description.c_str());
}

DltLibraryLogger::~DltLibraryLogger() = default;

void DltLibraryLogger::setExternalConfiguration(bool on) { g_External.store(on); }

bool DltLibraryLogger::getExternalConfiguration() { return g_External.load(); }

// The raw pointer outlives the lock because m_Contexts keeps the owning handle, and no code here
// removes an entry.
void* DltLibraryLogger::findContext(const std::string& id) {
    std::lock_guard<std::mutex> lock(registration());
    const auto found = m_Contexts.find(id);
    return found != m_Contexts.end() ? found->second.get() : nullptr;
}

void DltLibraryLogger::registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) {
    if (!context) {
        return;
    }
    std::lock_guard<std::mutex> lock(registration());
    // The first registration of an id wins: a later call with another level or trace status
    // changes nothing.
    if (m_Contexts.count(context->m_Id) != 0) {
        return;
    }
    boost::shared_ptr<void> handle = newContext();
    // The lock is held until the library call returns, so findContext() cannot hand out a context
    // that is entered but not yet registered.
    m_Contexts[context->m_Id] = handle;
    registerDltContext(asContext(handle.get()), context->m_Id.c_str(), context->m_Name.c_str(), level, traceStatus);
}

bool DltLibraryLogger::registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                       const std::string& description, uint32_t, NDltTender::DltTender* tender) {
    if (!context) {
        return false;
    }
    Operation& op = announcement();
    std::lock_guard<std::mutex> lock(op.m_Mutex);
    // The member flag and context are guarded by the announcement lock, which is process-wide, so
    // two threads cannot both register CTXT.
    if (!m_AnnouncementRegistered) {
        m_AnnouncementRegistered = true;
        m_AnnouncementContext = newContext();
        registerDltContext(asContext(m_AnnouncementContext.get()), "CTXT", "Context hash translation", kLevelVerbose,
                           DLT_TRACE_STATUS_ON);
    }
    // False here, and so from the method, also covers the case that the library has the level
    // switched off.
    if (!start(asContext(m_AnnouncementContext.get()), op.m_Data, kLevelInfo)) {
        return false;
    }
    (void)dlt_user_log_write_string(&op.m_Data, context->m_Name.c_str());
    (void)dlt_user_log_write_string(&op.m_Data, context->m_Id.c_str());
    (void)dlt_user_log_write_uint16(&op.m_Data, static_cast<uint16_t>(flags & 0xffffu));
    (void)dlt_user_log_write_string(&op.m_Data, description.c_str());
    writeTender(op.m_Data, tender);
    (void)dlt_user_log_write_finish(&op.m_Data);
    return true;
}

// The context is looked up before the text lock is taken, so the registration lock and the text
// lock are not held together.
void DltLibraryLogger::logText(const boost::shared_ptr<Anchor>& context, const std::string& textOfRecord,
                               const std::string& argument, int level, uint32_t, NDltTender::DltTender* tender) {
    if (!context) {
        return;
    }
    DltContext* dlt = asContext(findContext(context->m_Id));
    if (dlt == nullptr) {
        return;
    }
    Operation& op = text();
    std::lock_guard<std::mutex> lock(op.m_Mutex);
    if (!start(dlt, op.m_Data, level)) {
        return;
    }
    (void)dlt_user_log_write_string(&op.m_Data, textOfRecord.c_str());
    // An empty argument is left out altogether, so the tender follows the text directly.
    if (!argument.empty()) {
        (void)dlt_user_log_write_string(&op.m_Data, argument.c_str());
    }
    writeTender(op.m_Data, tender);
    (void)dlt_user_log_write_finish(&op.m_Data);
}

void DltLibraryLogger::logMessage(const boost::shared_ptr<Anchor>& context, int level,
                                  const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) {
    if (!context) {
        return;
    }
    DltContext* dlt = asContext(findContext(context->m_Id));
    if (dlt == nullptr) {
        return;
    }
    // The context is looked up once for all chunks, while the protobuf lock is taken anew for
    // each, so other messages may come in between.
    const bool serialized = splitProtobufRecord(message, tender, [&](const ProtobufChunk& chunk) {
        Operation& op = protobuf();
        std::lock_guard<std::mutex> lock(op.m_Mutex);
        // If the level is off, false ends the split after the first chunk. That still counts as
        // serialized, so no error text is logged.
        if (!start(dlt, op.m_Data, level)) {
            return false;
        }
        (void)dlt_user_log_write_int(&op.m_Data, kProtobufMarker);
        (void)dlt_user_log_write_int(&op.m_Data, static_cast<int>(chunk.typeHash));
        writeRaw(op.m_Data, chunk.data, chunk.size);
        writeTender(op.m_Data, chunk.tender);
        (void)dlt_user_log_write_finish(&op.m_Data);
        return true;
    });
    if (!serialized) {
        logText(context, serializeFailedText(message.GetTypeName()), std::string(), lowerToWarn(level),
                static_cast<uint32_t>(Context::getTimestamp()), tender);
    }
}

// The bytes do not reach the library; a text record naming the type hash takes their place, at the
// caller's level.
void DltLibraryLogger::logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string&,
                                 int level, uint32_t timestamp, NDltTender::DltTender* tender) {
    const char* pattern = "DltLibraryLogger BinMessage not implemented: discard message hash=%1%";
    logText(context, formatOr(pattern, pattern, typeHash), std::string(), level, timestamp, tender);
}

}  // namespace ze::base::log
