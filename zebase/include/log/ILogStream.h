#pragma once

// ILogStream: a medium for encoded DLT records (a file, a callback, a
// connection, an IPC log client), or the content queue standing in front of
// one. The DLT stream sink writes one record body per call; the medium adds
// the frame as it writes it.
//
// Threads: the content queue serialises every call it makes into its stream
// under its mutex; a stream is not called by anything else.
//
// Example:
//   class NullStream : public ILogStream {
//       bool isConnected() override { return true; }
//       void write(const char*, int) override {}
//       int getQueuedCount() override { return 0; }
//       void flushQueue() override {}
//   };

namespace ze::base::log {

class ILogStream {
public:
    virtual ~ILogStream() = default;

    // The medium can take a message now.
    virtual bool isConnected() = 0;
    // Puts one message on the medium.
    virtual void write(const char* data, int length) = 0;
    // Messages waiting in the content queue the stream belongs to.
    virtual int getQueuedCount() = 0;
    // Lets the content queue hand its backlog to this stream.
    virtual void flushQueue() = 0;
    // How the queue hands over a queued message.
    virtual void writeQueued(const char* data, int length) { write(data, length); }
};

}  // namespace ze::base::log
