#pragma once

#include <cstdarg>

namespace google::protobuf {
class MessageLite;
}

namespace ze::base::log {

class ContextImplementation;
class Limiter;

// The shared senders of Context and IContext: nothing after shutdown, else the
// record goes to the registry (created on first use).
__attribute__((format(printf, 4, 0))) void sendFormat(ContextImplementation* context, Limiter* limiter, int level,
                                                      const char* fmt, va_list args);
void sendText(ContextImplementation* context, const char* text, Limiter* limiter, int level);
void sendMessage(ContextImplementation* context, int level, const google::protobuf::MessageLite& message);

}  // namespace ze::base::log
