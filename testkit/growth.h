// Telling linear from quadratic work by timing, robust to a loaded machine.
#pragma once

#include <cstddef>
#include <functional>

namespace testkit {

// The best of three times of `work(4 * n)` divided by the best of three times of
// `work(n)`. Linear work gives about 4, quadratic about 16; taking the best of each
// keeps a busy machine's pauses out of the ratio.
double growth_ratio(const std::function<void(std::size_t)>& work, std::size_t n);

// A bound between linear and quadratic growth for `growth_ratio`.
inline constexpr double kLinearGrowthBound = 10.0;

}  // namespace testkit
