#pragma once

#include <cstdint>
#include <string>

namespace ze::base::strings {

// Number reading for configuration values and level-rule masks. Each
// function reads what the C library's sscanf reads with the named conversion
// on the 32-bit target (glibc, 32-bit long), whatever the width of long on
// the machine running it, and answers false, leaving `out` alone, when the
// text holds no number:
// - leading white space (C locale) is skipped, a sign is accepted, and the
//   number ends at the first character that cannot belong to it ("12abc" is
//   12); "%x" and "%llx" also take an optional 0x or 0X prefix;
// - "%d" saturates at INT32_MIN and INT32_MAX; "%u" and "%x" saturate at
//   UINT32_MAX when the digits do not fit in 32 bits and otherwise wrap a
//   negative number ("-1" is 4294967295, "-4294967296" is 4294967295);
// - the 64-bit forms behave likewise at the 64-bit limits.
// Nothing here depends on the process locale or on errno.
[[nodiscard]] bool parseInt32(const std::string& text, int32_t& out);    // "%d"
[[nodiscard]] bool parseUInt32(const std::string& text, uint32_t& out);  // "%u"
[[nodiscard]] bool parseHex32(const std::string& text, uint32_t& out);   // "%x"
[[nodiscard]] bool parseInt64(const std::string& text, int64_t& out);    // "%lld"
[[nodiscard]] bool parseUInt64(const std::string& text, uint64_t& out);  // "%llu"
[[nodiscard]] bool parseHex64(const std::string& text, uint64_t& out);   // "%llx"

// What "%lf" reads (decimal and hexadecimal floating point, inf, nan),
// always with "." as the decimal point: parsed in a C locale of its own, so
// neither the process locale nor other threads are touched.
[[nodiscard]] bool parseDouble(const std::string& text, double& out);

}  // namespace ze::base::strings
