// What a frame may declare: lengths beyond the bounds are rejected before
// anything of their size is allocated, and the stream resynchronises. Every
// allocation of this program is watched for its size.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ipc/IPC.pb.h"
#include "ipc/IPCDecoder.h"
#include "ipc/IPCEncoder.h"
#include "log/Context.h"
#include "log/GlobalContextLogging.h"
#include "log/LogHelper.h"
#include "test/Bytes.h"
#include "test/IpcTestSupport.h"
#include "test/LogRecording.h"

namespace {
std::atomic<size_t> g_Largest{0};
}

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    size_t seen = g_Largest.load();
    while (size > seen && !g_Largest.compare_exchange_weak(seen, size)) {
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace ze::base::ipc;
using ze::test::bytes;
using ze::test::handFrame;
using ze::test::PacketRecorder;

namespace {

constexpr const char* kDecoderLog = "ze::base::ipc::IPCDecoder";
// Far below anything a declared length could make us reserve.
constexpr size_t kSmall = 64 * 1024;

class IPCBounds : public ze::test::RecordedLogTest {
protected:
    void SetUp() override {
        RecordedLogTest::SetUp();
        std::vector<char> attach;
        ASSERT_TRUE(IPCEncoder::encodeAttach(7, attach));
        m_Good.assign(attach.begin(), attach.end());
    }

    // Feeds the stream in one piece and in single bytes; answers the packets
    // delivered in each case (they must agree) and the largest allocation.
    std::vector<PacketRecorder::Packet> feed(const std::string& stream, size_t& largest, uint32_t maxPayload = 0) {
        std::vector<PacketRecorder::Packet> result;
        largest = 0;
        for (bool byteByByte : {false, true}) {
            PacketRecorder recorder;
            IPCDecoder decoder(&recorder, &recorder);
            if (maxPayload != 0) {
                decoder.setMaxPayloadSize(maxPayload);
            }
            g_Largest = 0;
            if (byteByByte) {
                for (char c : stream) {
                    decoder.decode(&c, 1);
                }
            } else {
                decoder.decode(stream.data(), stream.size());
            }
            largest = std::max(largest, g_Largest.load());
            if (!byteByByte) {
                result = recorder.packets();
            } else {
                EXPECT_EQ(recorder.packets().size(), result.size());
            }
        }
        return result;
    }

    std::vector<std::string> texts() const { return m_Recorder->textsOf(kDecoderLog); }

    std::string m_Good;  // an attach to event 7
};

TEST_F(IPCBounds, FourGibPayloadIsRejectedWithoutAllocating) {
    IPC::Packet header;
    header.set_nature(IPC::Packet::NATURE_EVENT);
    header.set_id(1);
    header.set_payload_size(0xFFFFFFFFu);
    header.set_item_count(1);
    header.add_data_description()->set_size(0xFFFFFFFFu);
    // The bytes after the header are scanned for the next frame.
    const std::string stream = handFrame(header, std::string(3000, 'z')) + m_Good;
    size_t largest = 0;
    const auto packets = feed(stream, largest);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].nature, IPC::Packet::NATURE_ATTACH);
    EXPECT_EQ(packets[0].id, 7u);
    EXPECT_LT(largest, kSmall);
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts()[0], "Frame dropped: payload size 4294967295 above 4194304 bytes");

    // The watch itself sees large allocations.
    g_Largest = 0;
    std::vector<char> big(kSmall);
    EXPECT_GE(g_Largest.load(), kSmall);
}

TEST_F(IPCBounds, LongHeadersAreRejectedWithoutAllocating) {
    struct Case {
        const char* name;
        std::string length;  // the header-length varint
    };
    const std::vector<Case> cases = {
        {"70000", bytes({0xF0, 0xA2, 0x04})},
        {"1001", bytes({0xE9, 0x07})},
        {"4 GiB - 1", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"bits beyond 32 that would wrap to 4", bytes({0x84, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"ever-continuing length bytes", std::string(70000, static_cast<char>(0xFF)) + bytes({0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Recorder = boost::make_shared<ze::test::RecordingLogger>();
        ze::base::log::LogHelper::setMessageLogger(m_Recorder);
        const std::string stream = "[&" + c.length + std::string(2000, 'h') + m_Good;
        size_t largest = 0;
        const auto packets = feed(stream, largest);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].id, 7u);
        EXPECT_LT(largest, kSmall);
        ASSERT_FALSE(texts().empty());
        EXPECT_EQ(texts()[0], "Frame dropped: header length above 1000 bytes");
    }
}

TEST_F(IPCBounds, OverlongLengthOfAValueInBoundsIsAccepted) {
    // 4 written in six bytes: padded, but no bit beyond the 32nd.
    const std::string stream = "[&" + bytes({0x84, 0x80, 0x80, 0x80, 0x80, 0x00}) + m_Good.substr(3);
    size_t largest = 0;
    const auto packets = feed(stream, largest);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].id, 7u);
}

TEST_F(IPCBounds, PayloadBoundIsConfigurable) {
    auto frameWith = [](size_t size) {
        IPCEncoder e(2, IPC::Packet::NATURE_EVENT, 0);
        const std::string bytesItem(size, 'b');
        e.addBytes(bytesItem.data(), bytesItem.size());
        std::vector<char> out;
        EXPECT_TRUE(e.encode(out));
        return std::string(out.begin(), out.end());
    };
    size_t largest = 0;
    // Bytes items carry no '[', so nothing of the dropped frame resynchronises.
    const auto packets = feed(frameWith(100) + frameWith(101) + frameWith(99), largest, 100);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].id, 2u);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Frame dropped: payload size 101 above 100 bytes",
                                                 "Frame dropped: payload size 101 above 100 bytes"}));
}

TEST_F(IPCBounds, RejectionsAreLoggedThroughALimiter) {
    // An overlong header, and the three bytes of an empty header (nature 0,
    // which nobody handles): both cost a peer almost nothing to repeat.
    const struct {
        const char* name;
        std::string frame;
        const char* text;
    } cases[] = {
        {"header too long", "[&" + bytes({0xF0, 0xA2, 0x04}), "Frame dropped: header length above 1000 bytes"},
        {"unsupported nature", bytes({'[', '&', 0x00}), "not supported nature=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Recorder = boost::make_shared<ze::test::RecordingLogger>();
        ze::base::log::LogHelper::setMessageLogger(m_Recorder);
        std::string stream;
        for (int i = 0; i < 100; ++i) {
            stream += c.frame;
        }
        PacketRecorder recorder;
        IPCDecoder decoder(&recorder, &recorder);
        decoder.decode(stream.data(), stream.size());
        // Messages 1, 2, 4, ..., 64 of the hundred.
        EXPECT_EQ(texts(), std::vector<std::string>(7, c.text));
        EXPECT_TRUE(recorder.packets().empty());
    }
}

TEST_F(IPCBounds, HeaderOfExactlyAThousandBytesIsAccepted) {
    IPC::Packet header;
    header.set_nature(IPC::Packet::NATURE_EVENT);
    header.set_id(4);
    // Field 6 with one description whose name fills the header to 1000.
    IPC::DataDescription* d = header.add_data_description();
    d->set_index(9);
    for (size_t n = 900; header.ByteSizeLong() < 1000; ++n) {
        d->set_name(std::string(n, 'n'));
    }
    ASSERT_EQ(header.ByteSizeLong(), 1000u);
    size_t largest = 0;
    const auto packets = feed(handFrame(header), largest);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].id, 4u);
}

}  // namespace
