#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench
{
// The least, middle and greatest of one benchmark's figures, as every report gives them.
struct Spread
{
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf (std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// The one-minute load average, or -1 when the system does not tell.
inline double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg (load, 1) == 1 ? load[0] : -1;
}

// Seconds of one run of `work`, or a negative number when it failed; `prepare` runs untimed first.
inline double timeOnce (const std::function<bool()>& work, const std::function<void()>& prepare)
{
    if (prepare)
        prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Times `ours` and `theirs` once each per pair, who goes first flipping every pair, so that a change
// in the machine's load reaches both alike. Appends the seconds of each; false when a run failed.
inline bool timePairs (int pairs, const std::function<bool()>& ours, const std::function<bool()>& theirs,
                       const std::function<void()>& prepare, std::vector<double>& oursSeconds,
                       std::vector<double>& theirsSeconds)
{
    for (int i = 0; i < pairs; ++i)
    {
        const bool oursFirst = i % 2 == 0;
        const double first = timeOnce (oursFirst ? ours : theirs, prepare);
        const double second = timeOnce (oursFirst ? theirs : ours, prepare);
        if (first < 0 || second < 0)
            return false;
        oursSeconds.push_back (oursFirst ? first : second);
        theirsSeconds.push_back (oursFirst ? second : first);
    }
    return true;
}
// Each pair's times in milliseconds, and the ratio ours / theirs per pair.
struct PairFigures
{
    std::vector<double> ours, theirs, ratios;
};

inline PairFigures inMilliseconds (const std::vector<double>& oursSeconds, const std::vector<double>& theirsSeconds)
{
    PairFigures figures;
    for (size_t i = 0; i < oursSeconds.size() && i < theirsSeconds.size(); ++i)
    {
        figures.ours.push_back (oursSeconds[i] * 1000.0);
        figures.theirs.push_back (theirsSeconds[i] * 1000.0);
        figures.ratios.push_back (oursSeconds[i] / theirsSeconds[i]);
    }
    return figures;
}
} // namespace bench
