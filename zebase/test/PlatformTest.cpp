// What the code's fixed-width conversions rely on, per machine: the 32-bit
// targets (armhf, i386) and the x86_64 build host. Each machine's facts are
// asserted on that machine only, so a build for the wrong machine, or a flag
// that changes one of them (-funsigned-char, a 64-bit time_t), fails here
// first rather than somewhere inside a format.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct MachineFacts {
    std::string name;
    size_t longBytes;
    size_t pointerBytes;  // also size_t
    size_t timeBytes;
    size_t threadIdBytes;  // a pthread id; logs carry its low 32 bits
    bool charIsSigned;
};

MachineFacts thisMachine() {
#if defined(__arm__)
    return {"armhf", 4, 4, 4, 4, false};
#elif defined(__i386__)
    return {"i386", 4, 4, 4, 4, true};
#elif defined(__x86_64__)
    return {"x86_64", 8, 8, 8, 8, true};
#else
    return {"unknown", 0, 0, 0, 0, false};
#endif
}

TEST(Platform, FactsOfTheMachineBuiltFor) {
    const MachineFacts facts = thisMachine();
    SCOPED_TRACE("machine " + facts.name);
    ASSERT_NE(facts.name, "unknown") << "a machine the code is not built for";
    EXPECT_EQ(sizeof(long), facts.longBytes);
    EXPECT_EQ(sizeof(unsigned long), facts.longBytes);
    EXPECT_EQ(sizeof(void*), facts.pointerBytes);
    EXPECT_EQ(sizeof(size_t), facts.pointerBytes);
    EXPECT_EQ(sizeof(uintptr_t), facts.pointerBytes);
    EXPECT_EQ(sizeof(time_t), facts.timeBytes);
    EXPECT_EQ(sizeof(pthread_t), facts.threadIdBytes);
    EXPECT_EQ(CHAR_MIN < 0, facts.charIsSigned);
    EXPECT_EQ(static_cast<char>(0xE3) < 0, facts.charIsSigned);
    // Every one of them is little-endian: byte formats written by memcpy
    // of an integer rely on it.
    const uint32_t word = 0x01020304u;
    unsigned char bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x04);
    // long long stays 64 bits everywhere, and so do file offsets, sizes and
    // inode numbers (the build asks for 64-bit ones on the 32-bit targets).
    EXPECT_EQ(sizeof(long long), 8u);
    EXPECT_EQ(sizeof(off_t), 8u);
    EXPECT_EQ(sizeof(ino_t), 8u);
}

}  // namespace
