// Resolving a natural-language date or time expression against a reference time.
#pragma once

#include <string_view>

#include "temporal/resolution.h"
#include "temporal/time_entity.h"

namespace temporal {

// What `text` means against `reference`. Never fails: an expression it cannot resolve
// gives the unmatched resolution. `language` is the host's hint (Unknown: detect it).
// Pure apart from patterns compiled once; safe to call from any thread.
TemporalResolution resolve_temporal(std::string_view text, const ReferenceTime& reference,
                                    std::string_view timezone, TemporalLanguage language);

// Whether two wall-clock times fall into the same period of `grain` (ISO weeks for Week;
// exact equality for NoGrain and Second).
bool same_temporal_bucket(WallClock target, WallClock reference, Grain grain);

}  // namespace temporal
