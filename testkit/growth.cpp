/*
 * Times work at n and at 4n, taking the best of three runs each, and returns their ratio.
 */
#include "testkit/growth.h"

#include <algorithm>
#include <chrono>

namespace testkit {
namespace {

double best_of_three(const std::function<void(std::size_t)>& work, std::size_t n) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work(n);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = run == 0 ? took.count() : std::min(best, took.count());
    }
    // The one-nanosecond floor keeps the ratio finite when work at n runs too fast to measure.
    return std::max(best, 1e-9);
}

}  // namespace

double growth_ratio(const std::function<void(std::size_t)>& work, std::size_t n) {
    const double small = best_of_three(work, n);
    return best_of_three(work, 4 * n) / small;
}

}  // namespace testkit
