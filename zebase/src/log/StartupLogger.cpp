/*
 * Holds log records in memory until a real message logger exists, then replays them into it in the
 * order they were queued. A record's data is copied into a Message subclass, whose replay makes
 * the matching call on the target. When the queue is full the older records stay and new ones are
 * only counted in m_Lost. One mutex covers both queueing and handOver, so a record from another
 * thread is queued either before the replay or after it, not in its midst.
 */
#include "log/StartupLogger.h"

#include <google/protobuf/message_lite.h>


#include "log/SafeFormat.h"
#include "log/DltRecord.h"
#include "log/DltTender.pb.h"
#include "log/LogHelper.h"
#include "os/Mutex.h"
#include "strings/Hash.h"

namespace ze::base::log {

namespace {

// One lock for every start-up logger; it exists before any logging can happen
// and is never destroyed. Recursive: logMessage queues its diagnostics
// through logText.
os::Mutex& startupMutex() {
    static os::Mutex* s_Mutex = new os::Mutex;
    return *s_Mutex;
}

// A queued record keeps the name and id its context had when it was made.
boost::shared_ptr<Anchor> copyOf(const boost::shared_ptr<Anchor>& anchor) {
    // A null anchor becomes a default one, so that replay does not pass a null context.
    return anchor ? boost::shared_ptr<Anchor>(new Anchor(*anchor)) : boost::shared_ptr<Anchor>(new Anchor);
}

uint32_t now() { return static_cast<uint32_t>(Context::getTimestamp()); }

// A diagnostic that cannot be formatted still says what it was about.
template <typename... Args>
std::string formatted(const char* pattern, const Args&... args) {
    // The pattern is its own fallback: if formatting throws, the text comes back with its %1%
    // unfilled.
    return formatOr(pattern, pattern, args...);
}

}  // namespace

// Base of the queued records. It owns copies of the anchor and the tender, since the caller's may
// have changed or gone by the time of the replay. A null tender leaves m_Tender at its defaults;
// the replays that pass a tender therefore hand over a valid pointer.
struct StartupLogger::Message {
    Message(const boost::shared_ptr<Anchor>& context, uint32_t timestamp, const NDltTender::DltTender* tender,
            int level)
        : m_Context(copyOf(context)), m_Timestamp(timestamp), m_Level(level) {
        if (tender != nullptr) {
            m_Tender = *tender;
        }
    }
    virtual ~Message() = default;
    virtual void replay(IMessageLogger& target) = 0;

    boost::shared_ptr<Anchor> m_Context;
    uint32_t m_Timestamp;
    NDltTender::DltTender m_Tender;
    int m_Level;
};

// The timestamp 0 and level -1 given to the base are fillers; replay does not pass them on.
struct RegisterMessage : StartupLogger::Message {
    RegisterMessage(const boost::shared_ptr<Anchor>& context, int level, int traceStatus)
        : Message(context, 0, nullptr, -1), m_RegisterLevel(level), m_TraceStatus(traceStatus) {}
    void replay(IMessageLogger& target) override {
        target.registerApplication(m_Context, m_RegisterLevel, m_TraceStatus);
    }
    int m_RegisterLevel;
    int m_TraceStatus;
};

struct ContextMessage : StartupLogger::Message {
    ContextMessage(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                   uint32_t timestamp, const NDltTender::DltTender* tender)
        : Message(context, timestamp, tender, -1), m_Flags(static_cast<uint16_t>(flags)), m_Description(description) {}
    void replay(IMessageLogger& target) override {
        target.registerContext(m_Context, m_Flags, m_Description, m_Timestamp, &m_Tender);
    }
    // Keeps the low 16 bits: flags of 0x10003 are replayed as 0x0003.
    uint16_t m_Flags;
    std::string m_Description;
};

struct TextMessage : StartupLogger::Message {
    TextMessage(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                int level, uint32_t timestamp, const NDltTender::DltTender* tender)
        : Message(context, timestamp, tender, level), m_Text(text), m_Argument(argument) {}
    void replay(IMessageLogger& target) override {
        target.logText(m_Context, m_Text, m_Argument, m_Level, m_Timestamp, &m_Tender);
    }
    std::string m_Text;
    std::string m_Argument;
};

// Keeps the serialised bytes rather than the message, which stays the caller's, so it is replayed
// through logBinary and not logMessage. logMessage receives no timestamp, so the time is taken
// here, when the record is queued, not at the replay.
struct BinMessage : StartupLogger::Message {
    BinMessage(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, std::string bytes, int level,
               const NDltTender::DltTender* tender)
        : Message(context, now(), tender, level), m_TypeHash(typeHash), m_Bytes(std::move(bytes)) {}
    void replay(IMessageLogger& target) override {
        target.logBinary(m_Context, m_TypeHash, m_Bytes, m_Level, m_Timestamp, &m_Tender);
    }
    uint32_t m_TypeHash;
    std::string m_Bytes;
};

// The capacity counts records, not bytes.
StartupLogger::StartupLogger(uint32_t capacity) : m_Capacity(capacity), m_Log(typeid(StartupLogger)) {}

// Defined here because destroying the queue's unique_ptrs needs the complete Message type.
StartupLogger::~StartupLogger() = default;

// Call it with the start-up mutex held, as it reads the queue and may change m_Lost. With a
// capacity of 2, the third record is refused and m_Lost becomes 1.
bool StartupLogger::hasRoom() {
    if (m_Queue.size() < m_Capacity) {
        return true;
    }
    ++m_Lost;
    return false;
}

void StartupLogger::push(std::unique_ptr<Message> message) { m_Queue.push_back(std::move(message)); }

void StartupLogger::registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) {
    os::MutexLocker lock(startupMutex());
    if (hasRoom()) {
        push(std::make_unique<RegisterMessage>(context, level, traceStatus));
    }
}

bool StartupLogger::registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                    const std::string& description, uint32_t timestamp,
                                    NDltTender::DltTender* tender) {
    os::MutexLocker lock(startupMutex());
    if (!hasRoom()) {
        return false;
    }
    push(std::make_unique<ContextMessage>(context, flags, description, timestamp, tender));
    return true;
}

void StartupLogger::logText(const boost::shared_ptr<Anchor>& context, const std::string& text,
                            const std::string& argument, int level, uint32_t timestamp,
                            NDltTender::DltTender* tender) {
    os::MutexLocker lock(startupMutex());
    if (hasRoom()) {
        push(std::make_unique<TextMessage>(context, text, argument, level, timestamp, tender));
    }
}

void StartupLogger::logMessage(const boost::shared_ptr<Anchor>& context, int level,
                               const google::protobuf::MessageLite& message, NDltTender::DltTender* tender) {
    os::MutexLocker lock(startupMutex());
    // Tested before any serialising, so a full queue costs no such work.
    if (!hasRoom()) {
        return;
    }
    std::string diagnostic;
    const std::size_t size = message.ByteSizeLong();
    // The limit itself is already too large: with a limit of 1000, 999 bytes pass and 1000 do not.
    if (size >= Context::getLogContainerMaxSize()) {
        diagnostic = formatted("Can't serialize message of type \"%1%\", size error:%2%", message.GetTypeName(), size);
    } else if (!message.IsInitialized()) {
        diagnostic = missingFieldsText(message.GetTypeName());
    } else {
        std::string bytes;
        bool serialised = false;
        // An exception must not leave a log call; it ends in the same diagnostic as a plain
        // failure.
        try {
            serialised = message.SerializeToString(&bytes);
        } catch (const std::exception&) {
            serialised = false;
        }
        if (serialised) {
            push(std::make_unique<BinMessage>(context, strings::hashString(message.GetTypeName(), 0),
                                              std::move(bytes), level, tender));
            return;
        }
        diagnostic = serializeFailedText(message.GetTypeName());
    }
    // The diagnostic takes the message's place in the queue. The room found above is still there,
    // because the mutex has been held since; logText locks it again, which works only because it
    // is recursive.
    logText(context, diagnostic, std::string(), lowerToWarn(level), now(), tender);
}

void StartupLogger::logBinary(const boost::shared_ptr<Anchor>&, uint32_t, const std::string&, int, uint32_t,
                              NDltTender::DltTender*) {}

// LogHelper::setMessageLogger calls this before it installs the target as current, so the saved
// records reach the target ahead of those sent through the current slot.
void StartupLogger::handOver(const boost::shared_ptr<IMessageLogger>& target) {
    if (!target) {
        return;
    }
    os::MutexLocker lock(startupMutex());
    NDltTender::DltTender tender = LogHelper::makeTender();
    // Sent first, so the counts are those before the replay: 130 records offered to a capacity of
    // 100 give saved:100 lost:30.
    target->logText(m_Log.getImplementation()->getAnchor(),
                    formatted("Queue saved:%1% lost:%2% (startup)", m_Queue.size(), m_Lost), std::string(),
                    kLevelDebug, now(), &tender);
    while (!m_Queue.empty()) {
        // Taken off the queue before it is replayed. If the target logs back into this queue on
        // the same thread, the recursive mutex lets it in, and the new record goes to the end and
        // is replayed by this same loop.
        std::unique_ptr<Message> message = std::move(m_Queue.front());
        m_Queue.pop_front();
        message->replay(*target);
    }
}

}  // namespace ze::base::log
