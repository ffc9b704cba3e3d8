#include "common/RunningMean.h"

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
    m_Value = (x + static_cast<T>(m_Count) * m_Value) / static_cast<T>(m_Count + 1);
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
