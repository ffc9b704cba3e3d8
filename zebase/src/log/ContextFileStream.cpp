/*
 * Turns text written to an output stream into FileLog messages for a context's debug log.
 * Characters gather in one reused message, which is sent whenever its data reaches kChunkSize;
 * closing sends the rest. Reopening or destroying the stream closes it first, so the context must
 * outlive the stream.
 */
#include "log/ContextFileStream.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "log/Context.h"
#include "log/FileLog.pb.h"
#include "os/Clock.h"

namespace ze::base::log {

namespace {

// The last file id handed out, mixed into the next one so that two streams
// starting at the same tick still differ.
std::atomic<uint32_t> g_LastFileId{0};

// fetch_xor returns the value before the change; xoring mix in again gives exactly what this call
// stored.
uint32_t nextFileId() {
    const uint32_t mix = static_cast<uint32_t>(std::rand()) ^ static_cast<uint32_t>(os::Clock::current().nowTicks());
    return g_LastFileId.fetch_xor(mix) ^ mix;
}

}  // namespace

namespace {

// Room for a whole chunk, without marking the field present: a file of no
// bytes goes out with type and name only.
void reserveChunk(NFileLog::FileLog& fileLog) {
    fileLog.mutable_data()->reserve(ContextFileStream::kChunkSize);
    fileLog.clear_data();
}

}  // namespace

ContextFileStream::ContextStreamBuf::ContextStreamBuf(Context& context)
    : m_Context(&context), m_FileLog(new NFileLog::FileLog) {
    reserveChunk(*m_FileLog);
}

bool ContextFileStream::ContextStreamBuf::open(const std::string& name, const std::string& type) {
    close();
    m_FileLog->Clear();
    reserveChunk(*m_FileLog);
    if (m_Context->isDebugEnabled()) {
        m_FileLog->set_name(name);
        m_FileLog->set_type(type);
        m_Open = true;
    }
    return m_Open;
}

void ContextFileStream::ContextStreamBuf::close() {
    if (!m_Open) {
        return;
    }
    // Only a file that has filled a chunk carries a number, and 0 then marks its last piece: two
    // and a half chunks go out as 1, 2, 0.
    if (m_FileLog->has_chunk()) {
        m_FileLog->set_chunk(0);
    }
    send();
    m_Open = false;
    m_FileLog->Clear();
}

ContextFileStream::ContextStreamBuf::int_type ContextFileStream::ContextStreamBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    // While closed, or opened with debug disabled, characters are dropped but reported as written,
    // so the ostream stays good.
    if (!m_Open) {
        return c;
    }
    std::string* data = m_FileLog->mutable_data();
    data->push_back(traits_type::to_char_type(c));
    if (data->size() < kChunkSize) {
        return c;
    }
    if (!m_FileLog->has_file_id()) {
        m_FileLog->set_file_id(nextFileId());
        m_FileLog->set_chunk(1);
    } else {
        m_FileLog->set_chunk(m_FileLog->chunk() + 1);
    }
    send();
    m_FileLog->mutable_data()->clear();
    return c;
}

void ContextFileStream::ContextStreamBuf::send() { m_Context->debugMessage(*m_FileLog); }

ContextFileStream::ContextFileStream(Context& context) : std::ostream(nullptr), m_Buffer(context) {
    // The base is built before m_Buffer exists, so the buffer is attached here, which also clears
    // the badbit set by the null one.
    rdbuf(&m_Buffer);
}

ContextFileStream::ContextFileStream(Context& context, const std::string& name, const std::string& type)
    : ContextFileStream(context) {
    open(name, type);
}

ContextFileStream::~ContextFileStream() { close(); }

bool ContextFileStream::open(const std::string& name, const std::string& type) { return m_Buffer.open(name, type); }

void ContextFileStream::close() { m_Buffer.close(); }

}  // namespace ze::base::log
