#pragma once

// Comparison operators for a class that defines
//   int compare(const T& other) const;   // <0, 0, >0
// once: derive from Comparable<T>.
//
// Threads: as safe as T::compare.
//
// Example:
//   struct Version : ze::utility::Comparable<Version> { int compare(const Version& o) const; };

namespace ze::utility {

template <class T>
class Comparable {
public:
    friend bool operator==(const T& a, const T& b) { return a.compare(b) == 0; }
    friend bool operator!=(const T& a, const T& b) { return a.compare(b) != 0; }
    friend bool operator<(const T& a, const T& b) { return a.compare(b) < 0; }

protected:
    Comparable() = default;
    ~Comparable() = default;
};

}  // namespace ze::utility
