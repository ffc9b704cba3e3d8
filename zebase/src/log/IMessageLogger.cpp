#include "log/IMessageLogger.h"

#include <zlib.h>

#include <atomic>
#include <limits>

#include "log/DltTender.pb.h"

namespace ze::base::log {

namespace {

std::atomic<bool> g_Compression{true};

// Output is gathered in blocks of this size.
constexpr std::size_t kBlockSize = 10240;

// Runs deflate with `flush` until `done` says so, moving every full output
// block into `result`. Answers the last result of deflate.
template <typename Done>
int deflateBlocks(z_stream& stream, unsigned char* block, std::string& result, int flush, Done done) {
    int rc = Z_OK;
    do {
        if (stream.avail_out == 0) {
            result.append(reinterpret_cast<const char*>(block), kBlockSize);
            stream.next_out = block;
            stream.avail_out = static_cast<uInt>(kBlockSize);
        }
        rc = deflate(&stream, flush);
    } while (!done(rc));
    return rc;
}

}  // namespace

bool isWorthCompressing(std::size_t plain, std::size_t compressed) {
    if (compressed >= plain) {
        return false;
    }
    const std::size_t saving = plain - compressed;
    return saving > 99 || static_cast<double>(compressed) / static_cast<double>(plain) <= 0.8;
}

bool IMessageLogger::compressPayload(std::string& payload, unsigned minimumSize) {
    if (!g_Compression.load(std::memory_order_relaxed) || payload.size() < minimumSize ||
        payload.size() > std::numeric_limits<uInt>::max()) {
        return false;
    }
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        return false;
    }
    unsigned char block[kBlockSize];
    std::string result;
    stream.next_in = reinterpret_cast<Bytef*>(&payload[0]);
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = block;
    stream.avail_out = static_cast<uInt>(kBlockSize);

    int rc = Z_OK;
    if (stream.avail_in > 0) {
        rc = deflateBlocks(stream, block, result, Z_NO_FLUSH,
                           [&](int r) { return r != Z_OK || stream.avail_in == 0; });
    }
    if (rc == Z_OK) {
        rc = deflateBlocks(stream, block, result, Z_FINISH, [](int r) { return r != Z_OK; });
    }
    // Only a finished stream is a zlib stream: anything else would go out
    // marked as compressed and never inflate.
    const bool finished = rc == Z_STREAM_END;
    if (finished) {
        result.append(reinterpret_cast<const char*>(block), kBlockSize - stream.avail_out);
    }
    deflateEnd(&stream);
    if (!finished || !isWorthCompressing(payload.size(), result.size())) {
        return false;
    }
    payload.swap(result);
    return true;
}

bool IMessageLogger::setCompression(bool on) { return g_Compression.exchange(on); }

int IMessageLogger::getCompressionType() { return NDltTender::DltTender::COMPRESSION_ZLIB; }

}  // namespace ze::base::log
