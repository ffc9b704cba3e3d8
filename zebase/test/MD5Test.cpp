// MD5 digests against RFC 1321 and md5sum, and readable type names.
#include "persistency/MD5DigestProvider.h"

#include <gtest/gtest.h>

#include <boost/type_index.hpp>

#include <fstream>
#include <string>
#include <typeinfo>

#include "basics/PrettyName.h"
#include "test/ConfigTestSupport.h"
#include "test/TempDir.h"
#include "strings/StringUtils.h"
#include "test/ChildProcess.h"

using namespace ze::base::basics;
using ze::test::TempDirTest;

namespace {

// Runs one whole digest cycle, create, compute and release, and turns the 16 bytes into 32 hex
// digits. When compute refuses, the result is "failed", which can't equal a digest of 32 digits,
// so the comparison in the calling test fails and shows why.
std::string hexDigest(const std::string& bytes) {
    MD5DigestProvider::Handle handle = nullptr;
    MD5DigestProvider::create(handle);
    MD5Digest digest;
    const bool ok = MD5DigestProvider::compute(handle, bytes, digest);
    MD5DigestProvider::release(handle);
    return ok ? ze::base::strings::toHexString(digest.data(), digest.size()) : "failed";
}

// Adds nothing of its own; it gives the file test the m_Dir and path() of TempDirTest under a
// separate suite name.
class MD5File : public TempDirTest {};

}  // namespace

TEST(MD5, Rfc1321TestSuite) {
    // The lengths matter as well as the contents. MD5 works in 64-byte blocks and ends with a
    // padding byte and an 8-byte length: 62 characters leave no room for these (62 + 1 + 8 = 71),
    // so a second block is needed, and the 80 characters fill one block and part of another.
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexDigest(c.input), c.digest) << '"' << c.input << '"';
        // and what md5sum says of the same bytes
        const ze::test::ChildOutcome sum = ze::test::runProgram({"/usr/bin/md5sum"}, c.input, ::testing::TempDir());
        ASSERT_EQ(sum.exitStatus, 0) << sum.err;
        // md5sum prints the 32 hex digits first and then a file name column, so only the first 32
        // characters are compared.
        EXPECT_EQ(sum.out.substr(0, 32), c.digest) << '"' << c.input << '"';
    }
}

TEST(MD5, BufferAndStringAgreeAtAnyAlignment) {
    std::string text(300, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // The product is cut to one byte. As 13 is odd, the pattern repeats only after 256 bytes,
        // so the four shifted parts differ from each other, and zero bytes and bytes above 0x7f
        // occur too.
        text[i] = static_cast<char>(i * 13);
    }
    MD5DigestProvider::Handle handle = nullptr;
    MD5DigestProvider::create(handle);
    ASSERT_NE(handle, nullptr);
    // Four successive offsets cover each remainder modulo 4, so one start is aligned to 4 bytes
    // and three are not, wherever the string's memory begins. The last part ends at 3 + 200 = 203,
    // well inside the 300 bytes.
    for (size_t offset = 0; offset < 4; ++offset) {
        const std::string part = text.substr(offset, 200);
        MD5Digest fromBuffer;
        MD5Digest fromString;
        ASSERT_TRUE(MD5DigestProvider::compute(handle, text.data() + offset, 200, fromBuffer));
        ASSERT_TRUE(MD5DigestProvider::compute(handle, part, fromString));
        EXPECT_TRUE(fromBuffer == fromString) << offset;
        EXPECT_FALSE(fromBuffer != fromString);
    }
    // Release takes the handle by reference and sets it to null, which is what makes the second
    // release harmless.
    MD5DigestProvider::release(handle);
    EXPECT_EQ(handle, nullptr);
    MD5DigestProvider::release(handle);  // a null handle is left alone
}

TEST(MD5, NullHandleLeavesTheDigestUntouched) {
    // A default-constructed digest is all zeros, as the loop below checks, so it can serve as the
    // reference value.
    MD5Digest zero;
    MD5Digest digest;
    EXPECT_EQ(digest.size(), 16u);
    for (size_t i = 0; i < digest.size(); ++i) {
        EXPECT_EQ(digest.data()[i], 0) << i;
    }
    // One marked byte among zeros shows both kinds of damage: a refused compute that clears the
    // digest loses the mark, and one that writes into it disturbs a zero.
    digest.data()[3] = 0x5a;
    EXPECT_TRUE(digest != zero);
    MD5DigestProvider::Handle none = nullptr;
    EXPECT_FALSE(MD5DigestProvider::compute(none, "abc", digest));
    EXPECT_FALSE(MD5DigestProvider::compute(none, "abc", 3, digest));
    EXPECT_EQ(digest.data()[3], 0x5a);
    for (size_t i = 0; i < digest.size(); ++i) {
        EXPECT_EQ(digest.data()[i], i == 3 ? 0x5a : 0) << i;
    }

    MD5DigestProvider::Handle handle = nullptr;
    MD5DigestProvider::create(handle);
    // A null pointer is refused when bytes are to be read from it, but with length 0 it stands for
    // the empty message and gives that message's digest.
    EXPECT_FALSE(MD5DigestProvider::compute(handle, nullptr, 1, digest));
    EXPECT_TRUE(MD5DigestProvider::compute(handle, nullptr, 0, digest));
    EXPECT_EQ(ze::base::strings::toHexString(digest.data(), digest.size()), "d41d8cd98f00b204e9800998ecf8427e");
    MD5DigestProvider::release(handle);
}

TEST_F(MD5File, AFileOfSomeMegabytesMatchesMd5sum) {
    // The 17 extra bytes keep the length from being a multiple of 64, so the last block is a
    // partial one.
    std::string bytes(5 * 1024 * 1024 + 17, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        // A linear congruential generator modulo 2^32 with a fixed start, so each run hashes the
        // same bytes. The top byte is taken because the low bits of such a generator repeat after
        // very short periods.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string file = path("big.bin");
    ze::test::writeFile(file, bytes);
    const ze::test::ChildOutcome sum = ze::test::runProgram({"/usr/bin/md5sum", file}, "", m_Dir);
    ASSERT_EQ(sum.exitStatus, 0) << sum.err;
    EXPECT_EQ(hexDigest(bytes), sum.out.substr(0, 32));
}

namespace prettyname {
template <class T>
struct Sample {};
}  // namespace prettyname

namespace {

// A type_info with a name of our choosing, as a foreign or broken one.
class NamedTypeInfo : public std::type_info {
public:
    // The standard library's constructor is protected, hence the derived class. It keeps the
    // pointer and doesn't copy the text, so the name must outlive the object; the string literals
    // used below do.
    explicit NamedTypeInfo(const char* name) : std::type_info(name) {}
};

}  // namespace

TEST(PrettyName, DemangledUnwrappedOrRaw) {
    EXPECT_EQ(getPrettyName(typeid(prettyname::Sample<int>)), "prettyname::Sample<int>");
    // The spelling of std::string's full name depends on the library's ABI, so it is compared with
    // Boost's result. Boost returns the raw name when it can't demangle, so the next check makes
    // sure that a readable name came out.
    EXPECT_EQ(getPrettyName(typeid(std::string)), boost::core::demangle(typeid(std::string).name()));
    EXPECT_NE(getPrettyName(typeid(std::string)).find("basic_string<char"), std::string::npos);
    // The wrapper Boost.TypeIndex keeps qualifiers in is taken off.
    EXPECT_EQ(getPrettyName(typeid(boost::typeindex::detail::cvr_saver<const int&>)), "int const&");
    // Names that do not demangle come back as they are, a leading "*" off.
    EXPECT_EQ(getPrettyName(NamedTypeInfo("not a mangled name")), "not a mangled name");
    // "N3foo3BarE" is a nested name made of two parts, each preceded by its length of 3, hence
    // foo::Bar.
    EXPECT_EQ(getPrettyName(NamedTypeInfo("*N3foo3BarE")), "foo::Bar");
    EXPECT_EQ(getPrettyName(NamedTypeInfo("*_Zjunk")), "_Zjunk");
}
