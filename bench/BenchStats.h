// The figure the benchmarks report over their rounds: the median.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench_stats {

// The median of some values (the mean of the middle two for an even
// count); 0 for none.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench_stats
