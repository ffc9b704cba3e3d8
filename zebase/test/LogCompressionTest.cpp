/*
 * Checks when a log payload is compressed, and that a standard zlib reader restores it exactly.
 * compressPayload works in place and returns whether it replaced the payload; on false the caller
 * still holds the plain bytes. The on/off switch is shared by all callers, so the test that turns
 * it off also turns it on again.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "log/IMessageLogger.h"

using namespace ze::base::log;

namespace {

// A standard zlib inflate (zlib header, not raw deflate).
std::string inflated(const std::string& compressed) {
    // Zeroed because inflateInit reads the allocator and input fields, where null selects zlib's
    // defaults.
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char block[4096];
    int rc = Z_OK;
    // Ends at the end of the stream or on any error; truncated input stops with Z_BUF_ERROR once
    // no progress is possible, so the loop cannot hang.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        rc = inflate(&stream, Z_NO_FLUSH);
        // Only the bytes produced in this round: block size minus the space left over.
        out.append(block, sizeof block - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

// Text of 16 letters at random: about half its size once compressed.
std::string halfCompressible(std::size_t size) {
    // A fixed seed gives the same text on every run. Sixteen letters carry 4 bits per 8-bit
    // character, hence the halving.
    std::mt19937 pick(42);
    std::string text(size, ' ');
    for (char& c : text) {
        c = static_cast<char>('a' + pick() % 16);
    }
    return text;
}

std::string random(std::size_t size) {
    std::mt19937 pick(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(pick());
    }
    return bytes;
}

}  // namespace

TEST(LogCompression, TheCompressedFormIsUsedWhenItIsWorthIt) {
    struct Case {
        std::size_t plain;
        std::size_t compressed;
        bool used;
    };
    const Case cases[] = {
        {1000, 950, false},   // saves 50 at 95 %
        {200, 150, true},     // 75 %
        {10000, 9900, true},  // saves 100
        {10000, 9901, false},  // saves 99 at 99 %
        {1000, 800, true},    // exactly 80 %
        {500, 500, false},    // no smaller
        {500, 600, false},
    };
    // The cases fit two rules, either of which suffices: shrinking to 80 % or less, or saving at
    // least 100 bytes. 1000 to 950 meets neither.
    for (const Case& c : cases) {
        EXPECT_EQ(isWorthCompressing(c.plain, c.compressed), c.used) << c.plain << " -> " << c.compressed;
    }
}

TEST(LogCompression, PayloadsFromTheMinimumSizeOnAreTried) {
    std::string short99(99, 'a');
    EXPECT_FALSE(IMessageLogger::compressPayload(short99, 100));
    EXPECT_EQ(short99, std::string(99, 'a'));

    std::string plain100(100, 'a');
    // A copy, since compression overwrites its argument and the original is needed for the
    // comparison.
    std::string payload = plain100;
    ASSERT_TRUE(IMessageLogger::compressPayload(payload, 100));
    EXPECT_LT(payload.size(), 100u);
    EXPECT_EQ(inflated(payload), plain100);
    EXPECT_EQ(IMessageLogger::getCompressionType(), 1);
}

TEST(LogCompression, IncompressiblePayloadsStayPlain) {
    const std::string noise = random(5000);
    std::string payload = noise;
    EXPECT_FALSE(IMessageLogger::compressPayload(payload, 100));
    EXPECT_EQ(payload, noise);
}

TEST(LogCompression, LongOutputIsAssembledFromSeveralBlocksInOrder) {
    const std::string plain = halfCompressible(60000);
    std::string payload = plain;
    ASSERT_TRUE(IMessageLogger::compressPayload(payload, 100));
    // More than 20480 bytes cannot fit in two blocks of 10240, so at least three are joined.
    EXPECT_GT(payload.size(), 10240u * 2);  // several output blocks
    EXPECT_EQ(inflated(payload), plain);
}

TEST(LogCompression, TheSwitchTurnsItOff) {
    // The setter returns the previous state: on here, off at the second call.
    EXPECT_TRUE(IMessageLogger::setCompression(false));
    std::string payload(1000, 'a');
    EXPECT_FALSE(IMessageLogger::compressPayload(payload, 100));
    EXPECT_EQ(payload.size(), 1000u);
    EXPECT_FALSE(IMessageLogger::setCompression(true));
    EXPECT_TRUE(IMessageLogger::compressPayload(payload, 100));
}
