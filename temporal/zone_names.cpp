#include "temporal/zone_names.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/ascii.h"

namespace temporal {
namespace {

using std::chrono::minutes;

// Each name stands for one fixed offset whatever the season.
constexpr std::array<std::pair<std::string_view, int>, 27> kZones = {{
    {"utc", 0},        {"gmt", 0},        {"cet", 60},   {"cest", 120}, {"eet", 120},
    {"eest", 180},     {"msk", 180},      {"pst", -480}, {"pdt", -420}, {"mst", -420},
    {"mdt", -360},     {"cdt", -300},     {"est", -300}, {"edt", -240}, {"akst", -540},
    {"akdt", -480},    {"hst", -600},     {"jst", 540},  {"kst", 540},  {"hkt", 480},
    {"sgt", 480},      {"awst", 480},     {"acst", 570}, {"aest", 600}, {"aedt", 660},
    {"北京时间", 480}, {"北京時間", 480},
}};

// An offset written "utc+8", "gmt-05:30" or "+08:00" (no sign of a number before it).
const platform::LazyRegex kZoneNames{
    "(?i)(?<![a-z])(?:utc|gmt) ?([+-])(\\d{1,2})(?::?(\\d{2}))?(?!\\d)|"
    "(?<![\\w+-])([+-])(\\d{2}):?(\\d{2})(?!\\d)|"
    "(?<![a-z])(utc|gmt|cet|cest|eet|eest|msk|pst|pdt|mst|mdt|cdt|est|edt|akst|akdt|hst|jst|kst|"
    "hkt|sgt|awst|acst|aest|aedt)(?![a-z])|"
    "(北京时间|北京時間)"};

int digits(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A signed offset of hours and minutes, none beyond ±14:00 or off the quarter hours.
std::optional<minutes> offset_of(std::string_view sign, std::string_view hours,
                                 std::optional<std::string_view> mins) {
    const int h = digits(hours);
    const int m = mins ? digits(*mins) : 0;
    if (h > 14 || m % 15 != 0 || m > 45 || (h == 14 && m != 0)) return std::nullopt;
    return minutes{(sign == "-" ? -1 : 1) * (h * 60 + m)};
}

std::optional<minutes> named_offset(std::string_view name) {
    const std::string lowered = platform::ascii_lowercase(name);
    for (const auto& [zone, offset] : kZones)
        if (zone == lowered) return minutes{offset};
    return std::nullopt;
}

void read_zone(const platform::RegexCaptures& m, std::size_t begin, std::size_t end,
               const ReadingContext&, std::vector<Reading>& out) {
    std::optional<minutes> offset;
    if (m.group(1)) offset = offset_of(*m.group(1), *m.group(2), m.group(3));
    if (m.group(4)) offset = offset_of(*m.group(4), *m.group(5), m.group(6));
    if (const auto name = m.group(7) ? m.group(7) : m.group(8)) offset = named_offset(*name);
    if (offset) push_zone(begin, end, *offset, out);
}

// Every zone name holds one of these (the offsets a sign).
constexpr ReadingRule kZoneRule{&kZoneNames, read_zone, "t|T|+|-|msk|MSK|北京"};

}  // namespace

const ReadingRule& zone_rule() { return kZoneRule; }

}  // namespace temporal
