/*
 * Keeps log traffic in memory so that tests can check it. The logging callbacks turn their
 * arguments into records that add() appends under m_Mutex, and the query methods work on copies or
 * hold that mutex, so threads may log while a test reads. LogRecording installs a recorder in the
 * process-wide logging hooks, and the RecordedLogTest fixture creates one recording before a test
 * and drops it afterwards.
 */
#include "test/LogRecording.h"

#include <google/protobuf/message_lite.h>

#include <boost/make_shared.hpp>

#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/Levels.h"
#include "log/LogHelper.h"

namespace ze::test {

using ze::base::log::Anchor;

void RecordingLogger::registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) {
    add({Application, context->m_Name, context->m_Id, "", "", level, static_cast<uint32_t>(traceStatus), 0});
}

bool RecordingLogger::registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags,
                                      const std::string& description, uint32_t, NDltTender::DltTender*) {
    // Level -1 marks a record without a level. The flags share the field that holds the trace
    // status of an application record.
    add({Registration, context->m_Name, context->m_Id, description, "", -1, flags, 0});
    // Locked only after add() has returned, because add() takes the same mutex and one thread must
    // not lock it twice.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Accept;
}

void RecordingLogger::logText(const boost::shared_ptr<Anchor>& context, const std::string& text,
                              const std::string& argument, int level, uint32_t, NDltTender::DltTender*) {
    add({Text, context->m_Name, context->m_Id, text, argument, level, 0, 0});
}

void RecordingLogger::logMessage(const boost::shared_ptr<Anchor>& context, int level,
                                 const google::protobuf::MessageLite& message, NDltTender::DltTender*) {
    // A message leaves two entries: this one keeps its place among the other records, and the
    // MessageRecord below carries type name and bytes for messagesOf().
    add({Message, context->m_Name, context->m_Id, "", "", level, 0, 0});
    // Partial: a test may log a message that lacks required fields.
    MessageRecord record{context->m_Name, message.GetTypeName(), message.SerializePartialAsString(), level};
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Messages.push_back(std::move(record));
}

void RecordingLogger::logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash,
                                const std::string& bytes, int level, uint32_t, NDltTender::DltTender*) {
    add({Binary, context->m_Name, context->m_Id, bytes, "", level, 0, typeHash});
}

void RecordingLogger::add(const Record& record) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Records.push_back(record);
}

std::vector<RecordingLogger::Record> RecordingLogger::records() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Records;
}

std::vector<std::string> RecordingLogger::textsOf(const std::string& name) const {
    std::vector<std::string> texts;
    for (const Record& r : textRecordsOf(name)) {
        texts.push_back(r.text);
    }
    return texts;
}

// Filters the snapshot from records(), which does the locking, so this method must not hold
// m_Mutex itself.
std::vector<RecordingLogger::Record> RecordingLogger::textRecordsOf(const std::string& name) const {
    std::vector<Record> out;
    for (const Record& r : records()) {
        if (r.kind == Text && r.name == name) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<RecordingLogger::MessageRecord> RecordingLogger::messagesOf(const std::string& context) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<MessageRecord> out;
    for (const MessageRecord& m : m_Messages) {
        if (m.context == context) {
            out.push_back(m);
        }
    }
    return out;
}

// Counts exact matches: with "ab" and "abc" logged at the level, the text "ab" gives 1 here and 2
// in countStartingWith().
int RecordingLogger::count(const std::string& context, int level, const std::string& text) const {
    int n = 0;
    for (const Record& r : textRecordsOf(context)) {
        n += r.level == level && r.text == text ? 1 : 0;
    }
    return n;
}

int RecordingLogger::countStartingWith(const std::string& context, int level, const std::string& prefix) const {
    int n = 0;
    for (const Record& r : textRecordsOf(context)) {
        // A text shorter than the prefix does not match, and an empty prefix matches every text of
        // that level.
        n += r.level == level && r.text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

int RecordingLogger::count(const std::string& context, int level) const {
    int n = 0;
    for (const Record& r : textRecordsOf(context)) {
        n += r.level == level ? 1 : 0;
    }
    return n;
}

// Sets the answer of later registerContext() calls. Refused registrations are still recorded.
void RecordingLogger::setAccept(bool accept) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Accept = accept;
}

LogRecording::LogRecording() {
    using namespace ze::base::log;
    m_Registry = Context::getContextLogging();
    // A registry that is already installed is reused, so one is created only when there is none.
    if (!m_Registry) {
        m_Registry = boost::make_shared<GlobalContextLogging>();
        Context::setContextLogging(m_Registry);
    }
    m_Registry->clearEnableValues();
    // The first sink of a process receives what the start-up queue kept.
    LogHelper::setMessageLogger(boost::make_shared<RecordingLogger>());
    // Installed second, so that what the first sink was handed stays out of this recorder.
    m_Recorder = boost::make_shared<RecordingLogger>();
    LogHelper::setMessageLogger(m_Recorder);
    LogHelper::setOutput(kDefaultMask);
}

// Sets no other logger, so the recorder stays installed until the next LogRecording replaces it.
LogRecording::~LogRecording() { ze::base::log::Context::setEnableValues(""); }

void RecordedLogTest::SetUp() {
    m_Recording = std::make_unique<LogRecording>();
    m_Recorder = m_Recording->recorder();
    m_Registry = m_Recording->registry();
}

void RecordedLogTest::TearDown() { m_Recording.reset(); }

}  // namespace ze::test
