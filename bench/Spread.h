#pragma once

#include <algorithm>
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
} // namespace bench
