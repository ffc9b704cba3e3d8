/*
 * Suppresses a message whose edit distance from the last one that passed is at most a threshold,
 * and describes the suppressed run when a message passes again.
 */
#include "log/LimitLike.h"

#include "log/SafeFormat.h"
#include "basics/Fatal.h"
#include "strings/TextMetric.h"

namespace ze::base::log {

namespace {
constexpr int kComparedLength = 50;
}

LimitLike::LimitLike(int threshold)
    : m_Threshold(static_cast<uint8_t>(threshold)), m_TextMetric(strings::Levenshtein::create(kComparedLength)) {
    ZE_ASSERT_FATAL_AS(m_TextMetric, "m_TextMetric");
}

LimitLike::~LimitLike() = default;

bool LimitLike::isLimited(const char* text) {
    os::MutexLocker lock(m_Mutex);
    ++m_Calls;
    const char* t = text != nullptr ? text : "";
    const unsigned distance = m_TextMetric->distance(m_LastText.c_str(), t);
    // Suppressed texts do not replace m_LastText, so small changes add up until one text differs
    // enough from the last that passed.
    if (unsigned{m_Threshold} >= distance) {
        m_LastSuppressed = true;
        return true;
    }
    m_Description.clear();
    if (m_LastSuppressed) {
        m_Description =
            formatOr(std::string(), "LimitLike(%1%>%2%) %3%/%4%", distance, unsigned{m_Threshold}, m_Passed, m_Calls);
        m_LastSuppressed = false;
    }
    m_LastText = t;
    ++m_Passed;
    return false;
}

}  // namespace ze::base::log
