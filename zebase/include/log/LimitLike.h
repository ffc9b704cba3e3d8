#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

#include "log/Limiter.h"

namespace ze::base::strings {
class ITextMetric;
}

namespace ze::base::log {

// Holds back a message whose text is within threshold edits of the text that
// last passed. Only the first 50 bytes of each text count. The threshold is
// kept in one byte (300 acts as 44).
class LimitLike : public Limiter {
public:
    explicit LimitLike(int threshold);
    ~LimitLike() override;

    bool isLimited(const char* text) override;

private:
    std::string m_LastText;
    uint32_t m_Calls = 0;
    uint32_t m_Passed = 0;
    uint8_t m_Threshold;
    boost::shared_ptr<strings::ITextMetric> m_TextMetric;
};

}  // namespace ze::base::log
