#pragma once

// DltLibraryLogger: the message logger that goes through the DLT user
// library. It registers the application once, one DLT context per log
// context id (contexts sharing an id share one), and "CTXT" for the context
// announcements, and writes each record with the library's verbose calls.
// Nothing is unregistered.
//
// Threads: any thread may log. Each of the four operations that reach the
// library (context registration, announcement, text, protobuf) has a
// process-wide mutex of its own, and the three that write a write buffer of
// their own; the library is safe for different operations at once.
//
// Example:
//   LogHelper::setMessageLogger(boost::make_shared<DltLibraryLogger>("POS", "positioning"));

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

#include "log/IMessageLogger.h"

namespace ze::base::log {

class DltLibraryLogger : public IMessageLogger {
public:
    // With bit 0x400 of the output switch set: checks the library version
    // and registers the application; otherwise registers nothing.
    DltLibraryLogger(const std::string& applicationId, const std::string& description);
    ~DltLibraryLogger() override;

    // Registers the DLT context of the context's id on first sight: with the
    // given level and trace status, or without when the external DLT
    // configuration decides the levels.
    void registerApplication(const boost::shared_ptr<Anchor>& context, int level, int traceStatus) override;
    // The announcement on "CTXT"; false when the library refuses it.
    bool registerContext(const boost::shared_ptr<Anchor>& context, uint32_t flags, const std::string& description,
                         uint32_t timestamp, NDltTender::DltTender* tender) override;
    // Dropped while the context's id has no DLT context, or when the library
    // does not take the level.
    void logText(const boost::shared_ptr<Anchor>& context, const std::string& text, const std::string& argument,
                 int level, uint32_t timestamp, NDltTender::DltTender* tender) override;
    // Compressed and split; a chunk the library refuses drops the rest.
    void logMessage(const boost::shared_ptr<Anchor>& context, int level, const google::protobuf::MessageLite& message,
                    NDltTender::DltTender* tender) override;
    // Not carried: a text record says so, with the type hash.
    void logBinary(const boost::shared_ptr<Anchor>& context, uint32_t typeHash, const std::string& bytes, int level,
                   uint32_t timestamp, NDltTender::DltTender* tender) override;

    // "EnableExternalDltConfiguration" of the logging set-up (off at load):
    // contexts are registered without level and trace status.
    static void setExternalConfiguration(bool on);
    static bool getExternalConfiguration();

private:
    // The DLT context registered for id, or null. Kept here rather than in
    // the anchors: records carry snapshots of them, and a handle written on
    // one thread while another reads it would be a race.
    void* findContext(const std::string& id);

    std::map<std::string, boost::shared_ptr<void> > m_Contexts;
    bool m_AnnouncementRegistered = false;
    boost::shared_ptr<void> m_AnnouncementContext;
};

}  // namespace ze::base::log
