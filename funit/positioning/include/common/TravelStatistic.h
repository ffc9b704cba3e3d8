#pragma once

// TravelStatistic: the distance (metres) and time (seconds) travelled since
// it was last cleared; an audit logs it with each verdict as "[12.0s 80.5m]".
//
// Plain value; no lock.
//
// Example:
//   TravelStatistic sinceEnable;
//   sinceEnable.addTime(0.1);
//   sinceEnable.addDistance(1.4);
//   log.debug("CN0 enabled %s", sinceEnable.toString().c_str());
//   sinceEnable.clear();

#include <string>

namespace ze::funit::positioning {

class TravelStatistic {
public:
    TravelStatistic() = default;
    TravelStatistic(const TravelStatistic&) = default;
    TravelStatistic& operator=(const TravelStatistic&) = default;
    virtual ~TravelStatistic();

    void addDistance(double metres) { m_Distance += metres; }
    void addTime(double seconds) { m_Time += seconds; }
    void clear() {
        m_Distance = 0.0;
        m_Time = 0.0;
    }

    double getDistance() const { return m_Distance; }
    double getTime() const { return m_Time; }
    // "[%.1fs %.1fm]": time, then distance.
    std::string toString() const;

private:
    double m_Distance = 0.0;
    double m_Time = 0.0;
};

}  // namespace ze::funit::positioning
