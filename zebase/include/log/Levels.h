#pragma once

#include <cstdint>

namespace ze::base::log {

// Log levels: the numbers of the DLT standard, passed as plain int.
constexpr int kLevelNone = -1;
constexpr int kLevelFatal = 1;
constexpr int kLevelError = 2;
constexpr int kLevelWarn = 3;
constexpr int kLevelInfo = 4;  // named, but no context can produce it
constexpr int kLevelDebug = 5;
constexpr int kLevelVerbose = 6;

// Bits of a context's flags word. The level bits are not in level order.
constexpr uint32_t kMaskDebug = 0x1;
constexpr uint32_t kMaskWarn = 0x2;
constexpr uint32_t kMaskError = 0x4;
constexpr uint32_t kMaskFatal = 0x8;
constexpr uint32_t kMaskVerbose = 0x10;
// Echo this context's text lines to standard output (while the process-wide
// output switch has the same bit).
constexpr uint32_t kMaskConsole = 0x100;
// Announce this context with its level to the message logger (while the output
// switch has the same bit).
constexpr uint32_t kMaskAnnounce = 0x400;
// Part of every default mask; only a query reads it.
constexpr uint32_t kMaskDefaultMarker = 0x800;

// State bits: never settable through a constructor or setMask. A level rule
// replaces the whole word, the disabled bit included; resolving and resolved
// belong to the context alone and are never taken from a rule.
constexpr uint32_t kFlagDisabled = 0x20000000;
constexpr uint32_t kFlagResolving = 0x40000000;
constexpr uint32_t kFlagResolved = 0x80000000;
constexpr uint32_t kFlagsOfResolution = kFlagResolving | kFlagResolved;
constexpr uint32_t kUserMaskBits = 0x0fffffff;

// FATAL, ERROR, WARN, DEBUG and the three output bits: nearly every context.
constexpr uint32_t kDefaultMask = 3343;  // 0xd0f
// FATAL only with the three output bits: the high-volume contexts.
constexpr uint32_t kQuietMask = 3336;  // 0xd08

}  // namespace ze::base::log
