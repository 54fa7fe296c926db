// Tables of expressions as people write them, each read against a reference time: the
// date, the time when one is fixed, the kind and scope (which follow from the grain), and
// the words read.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "temporal/resolve.h"

namespace temporal::testing {

// Friday 2025-03-07 14:30 unless a row says otherwise.
inline constexpr std::string_view kFriday = "2025-03-07T14:30:00";
inline constexpr std::string_view kUnmatched = "unmatched";

struct Case {
    std::string_view text;
    // "date [time] kind scope", or "unmatched".
    std::string_view expected;
    // The words read, when not the whole text.
    std::string_view expression = {};
    std::string_view reference = kFriday;
    std::string_view zone = "UTC";
};

// The record's own words for the kind and scope.
inline std::string summary(const TemporalResolution& r) {
    if (!r.matched) return std::string(kUnmatched);
    const platform::Json record = to_json(r);
    std::string text = r.target_date.value_or("?");
    if (r.target_time) text += " " + *r.target_time;
    return text + " " + record["kind"].get<std::string>() + " " +
           record["scope"].get<std::string>();
}

// Resolves every row (language detected from the text) and compares the summary and the
// words read.
inline void expect_each(const std::vector<Case>& table) {
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::string(c.reference) + " " +
                     std::string(c.zone));
        const auto reference = fixed_offset_datetime(c.zone, c.reference);
        ASSERT_TRUE(reference.has_value()) << reference.error();
        const auto result = resolve_temporal(c.text, *reference, c.zone, TemporalLanguage::Unknown);
        EXPECT_EQ(summary(result), c.expected);
        if (result.matched && c.expected != kUnmatched) {
            EXPECT_EQ(result.matched_expression, c.expression.empty() ? c.text : c.expression);
        }
    }
}

}  // namespace temporal::testing
