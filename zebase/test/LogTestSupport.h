/*
 * Appends one Record to a mutex-guarded list for each logging or registration call, so that a test
 * can compare afterwards what reached the logger. The overrides fill the fields their call
 * supplies and pass the record to add(), which takes the lock. The readers work on a copy taken
 * under the same lock, so records may arrive from other threads while a test looks at them.
 * Context registrations are answered with a result that the test can switch through setAccept().
 */
#pragma once

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "log/IMessageLogger.h"

namespace ze::base::log::test {

// A message logger that keeps what it receives.
class RecordingLogger : public IMessageLogger {
public:
    enum Kind { Application, Registration, Text, Message, Binary };
    struct Record {
        Kind kind;
        std::string name;
        std::string id;
        std::string text;      // text, description, or type name
        std::string argument;  // limiter description
        int level = 0;
        uint32_t flags = 0;
        uint32_t typeHash = 0;
    };

    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) override {
        // The trace status has no field of its own and is kept in flags.
        add({Application, context->m_Name, context->m_Id, "", "", level, static_cast<uint32_t>(traceStatus), 0});
    }
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t, NDltTender::DltTender*) override {
        // A registration carries no level, which the -1 marks; flags are those the context asked
        // for.
        add({Registration, context->m_Name, context->m_Id, description, "", -1, flags, 0});
        return m_Accept;
    }
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t, NDltTender::DltTender*) override {
        add({Text, context->m_Name, context->m_Id, text, argument, level, 0, 0});
    }
    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite&,
                    NDltTender::DltTender*) override {
        // The message itself is dropped: a test sees that one was logged, from which context and
        // at which level.
        add({Message, context->m_Name, context->m_Id, "", "", level, 0, 0});
    }
    void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes, int level,
                   uint32_t, NDltTender::DltTender*) override {
        // Here text holds the raw bytes, which may include zero bytes.
        add({Binary, context->m_Name, context->m_Id, bytes, "", level, 0, typeHash});
    }

    std::vector<Record> records() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }
    // The texts received from one context, in order.
    std::vector<std::string> textsOf(const std::string& name) const {
        std::vector<std::string> texts;
        // records() returns a copy that lives for the whole loop, so the lock is not held while
        // the texts are gathered.
        for (const Record& r : records()) {
            if (r.kind == Text && r.name == name) {
                texts.push_back(r.text);
            }
        }
        return texts;
    }
    std::vector<Record> textRecordsOf(const std::string& name) const {
        std::vector<Record> out;
        for (const Record& r : records()) {
            if (r.kind == Text && r.name == name) {
                out.push_back(r);
            }
        }
        return out;
    }
    void setAccept(bool accept) { m_Accept = accept; }

private:
    void add(const Record& r) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.push_back(r);
    }

    mutable std::mutex m_Mutex;
    std::vector<Record> m_Records;
    bool m_Accept = true;
};

}  // namespace ze::base::log::test
