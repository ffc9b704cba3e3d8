#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ze::base::os {
class Mutex;
}

namespace ze::base::log {

class ContextImplementation;
class Header;
class Limiter;

// The console form of a record, the process's ECU and application ids, the
// seed of the context-id hash and the level rules of the configuration.
class LogBag {
public:
    // "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERBOSE", "NONE" or "?".
    static const char* getLevelName(int level);

    // ECU::APP::name::LEVEL "text" [description], ended with std::endl, under
    // the console mutex. The description follows (after a blank) whenever a
    // limiter is given, even when empty.
    static void formatLine(std::ostream& out, const std::string& name, int level, Limiter* limiter,
                           const char* text);
    // The same with the context's console name.
    static void formatContextLine(std::ostream& out, ContextImplementation* context, int level, Limiter* limiter,
                                  const char* text);
    // The name the registry holds for the context's id (so contexts sharing an
    // id show the first name), or the context's own name while the registry
    // does not know the id.
    static std::string consoleName(ContextImplementation* context);
    // The same with a limiter description already taken (null: no limiter).
    static void formatLineWithDescription(std::ostream& out, const std::string& name, int level,
                                          const std::string* description, const char* text);

    // A decoded DLT record (read with its arguments): ECU:APP:name, a blank
    // and the arguments' text (ExtendedHeader::toText) between double
    // quotes, ended with std::endl, under the console mutex. The name is the
    // one the registry holds for the record's context id, else the id.
    static void formatRecord(std::ostream& out, const Header& record);

    // Values of the configuration key "Context": "pattern mask" (mask in
    // hexadecimal, "0x" optional, 3343 when unreadable). Adds the rules and
    // re-applies them to every registered context.
    static void applyContextDefinitions(const std::vector<std::string>& values);

    static std::string getEcuId();
    // Both ids at once.
    static void getIds(std::string& ecu, std::string& application);
    static std::string getApplicationId();
    static void setEcuId(const std::string& id);
    static void setApplicationId(const std::string& id);
    // hashString("----", 0) until the logging set-up replaces it.
    static uint32_t getHashSeed();
    static void setHashSeed(uint32_t seed);

    // Serialises console lines and limiter decisions process-wide. It may be
    // taken while the logging lock is held, never the other way round.
    static os::Mutex& consoleMutex();
};

// The mask text of a level rule: hexadecimal ("0x" optional), else decimal,
// else fallback. So "10" is 0x10, not ten.
unsigned parseRuleMask(const std::string& text, unsigned fallback);

}  // namespace ze::base::log
