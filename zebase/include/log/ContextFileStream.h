#pragma once

// ContextFileStream: hands a whole file or byte stream to the log. What is
// written is cut into chunks of 9000 bytes, each sent as one NFileLog.FileLog
// record at DEBUG through the context; a receiver joins them by file id and
// chunk number. A file shorter than one chunk goes out as one record without
// chunk and file id; otherwise the full chunks carry 1, 2, 3 ... and the rest
// goes out at close with chunk 0 (possibly with empty data).
//
// Threads: a stream belongs to one thread at a time; streams on several
// threads draw distinct file ids (the last id handed out is shared
// atomically).
//
// Failure path: when the context has DEBUG disabled at open, the stream stays
// closed and drops everything written, silently. When DEBUG is switched off
// while a file is open, its remaining chunks are dropped by the context's
// level test and the receiver sees an incomplete file.
//
// Example:
//   ContextFileStream file(m_Log, "state_PosMapMatchState", "application/protobuf-stream");
//   file.write(bytes.data(), bytes.size());
//   file.close();  // sends the last chunk

#include <boost/shared_ptr.hpp>

#include <ostream>
#include <streambuf>
#include <string>

#include "basics/NoCopy.h"

namespace NFileLog {
class FileLog;
}

namespace ze::base::log {

class Context;

class ContextFileStream : public std::ostream, private basics::NoCopy {
public:
    static constexpr size_t kChunkSize = 9000;

    // Holds no buffer of its own: every character reaches overflow.
    class ContextStreamBuf : public std::streambuf {
    public:
        explicit ContextStreamBuf(Context& context);

        bool open(const std::string& name, const std::string& type);
        void close();
        bool isOpen() const { return m_Open; }

    protected:
        int_type overflow(int_type c) override;

    private:
        void send();

        Context* m_Context;
        bool m_Open = false;
        boost::shared_ptr<NFileLog::FileLog> m_FileLog;
    };

    // Not open: output is dropped until open.
    explicit ContextFileStream(Context& context);
    ContextFileStream(Context& context, const std::string& name, const std::string& type);
    ~ContextFileStream() override;

    // Closes an open file first (sending its last chunk); opens only when the
    // context has DEBUG enabled. Answers whether the stream is open.
    bool open(const std::string& name, const std::string& type);
    // Sends the last chunk of an open file; flushing sends nothing.
    void close();
    bool isOpen() const { return m_Buffer.isOpen(); }

private:
    ContextStreamBuf m_Buffer;
};

}  // namespace ze::base::log
