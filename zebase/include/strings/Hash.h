#pragma once

#include <cstdint>
#include <string>

namespace ze::base::strings {

// Seeded 32-bit hash (Jenkins' lookup2) that names log contexts, KPI monitors,
// persisted message types and log records. Blocks are read little-endian, so
// the value is the same on every host.
uint32_t hashBuffer(const void* data, uint32_t length, uint32_t seed);
uint32_t hashCString(const char* text, uint32_t seed);
uint32_t hashString(const std::string& text, uint32_t seed);
// Over the value's four bytes as they lie in memory.
uint32_t hashUInt32(uint32_t value, uint32_t seed);

}  // namespace ze::base::strings
