#pragma once

// RunningMean: the mean of the last samples with a capped weight of the
// past: adding x makes the value (x + n * value) / (n + 1), where n counts
// the samples taken so far up to the depth. So the first sample is taken
// whole, the mean is exact until the depth is reached, and from then on
// each sample weighs 1 / (depth + 1). The total counts every sample taken.
// A sample that is not finite is dropped with a limited warning on the
// context "...::RunningMean": it would otherwise stay in the mean for good.
//
// Plain copyable value in a float and a double variant; no lock.
//
// Example:
//   RunningMeanD speed(3);
//   speed.add(10.0);   // 10
//   speed.add(20.0);   // 15
//   if (speed.getCount() == speed.getDepth()) { ... }

namespace ze::funit::positioning {

template <typename T>
class RunningMean {
public:
    explicit RunningMean(int depth) : m_Depth(depth) {}

    void add(T x);

    T getValue() const { return m_Value; }
    int getDepth() const { return m_Depth; }
    // Samples in the mean, at most the depth.
    int getCount() const { return m_Count; }
    // Samples ever taken (held at the largest int).
    int getTotal() const { return m_Total; }

private:
    T m_Value = 0;
    int m_Depth;
    int m_Count = 0;
    int m_Total = 0;
};

using RunningMeanF = RunningMean<float>;
using RunningMeanD = RunningMean<double>;

extern template class RunningMean<float>;
extern template class RunningMean<double>;

}  // namespace ze::funit::positioning
