#include "common/RunningMean.h"

#include <algorithm>
#include <limits>

#include "common/NonFiniteGuard.h"

namespace ze::funit::positioning {

namespace {

NonFiniteGuard& guard() {
    // One context for both variants (a type name would end in "<>").
    static NonFiniteGuard* const s_Guard = new NonFiniteGuard("ze::funit::positioning::RunningMean");
    return *s_Guard;
}

}  // namespace

template <typename T>
void RunningMean<T>::add(T x) {
    if (!guard().accept(x, "mean")) {
        return;
    }
    // Blended in double precision and held in T's range: n times a float
    // mean near the end of the float range overflows, and a mean of finite
    // samples must stay finite.
    const double blended =
        (static_cast<double>(x) + static_cast<double>(m_Count) * static_cast<double>(m_Value)) / (m_Count + 1.0);
    const double largest = static_cast<double>(std::numeric_limits<T>::max());
    m_Value = static_cast<T>(std::min(std::max(blended, -largest), largest));
    if (m_Count < m_Depth) {
        ++m_Count;
    }
    if (m_Total < std::numeric_limits<int>::max()) {
        ++m_Total;
    }
}

template class RunningMean<float>;
template class RunningMean<double>;

}  // namespace ze::funit::positioning
