/*
 * Parses a strict "YYYY-MM-DDTHH:MM:SS" text into a wall-clock time and pins it to a named IANA
 * zone's UTC offset at that moment. A file-local reader consumes fields left to right and keeps
 * only its first fault. Once a fault is set, later reader calls do nothing, so parse_wall_clock
 * calls every step unconditionally and checks once at the end. fixed_offset_datetime locates the
 * zone, parses the text, and accepts the time only when the zone maps it to exactly one instant.
 * wall_clock_of shows other instants through the zone when there is one, else through the fixed
 * offset.
 */
#include "temporal/reference_time.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <exception>
#include <optional>

#include "platform/ascii.h"

namespace temporal {
namespace {

// These three texts are the exact error strings that parse_wall_clock hands back to callers.
constexpr std::string_view kPrematureEnd = "premature end of input";
constexpr std::string_view kInvalidCharacters = "input contains invalid characters";
constexpr std::string_view kOutOfRange = "input is out of range";

// Walks the text field by field; the first fault is kept.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : text_(text) {}

    // An optionally signed run of digits (the year).
    long long signed_number() {
        bool negative = false;
        // The sign is read only while no fault is set, so the position never advances past a
        // recorded fault.
        if (fault_.empty() && pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        // Up to nine digits are accepted here. A year such as 12345 parses and is rejected later
        // by the range check, not by the reader.
        const long long value = digits(9);
        return negative ? -value : value;
    }

    // One or two digits.
    long long number() { return digits(2); }

    // Consumes exactly one expected character. End of input records the premature-end fault, and
    // any other character records the invalid-characters fault.
    void literal(char expected) {
        if (!fault_.empty()) return;
        if (pos_ >= text_.size()) {
            fault_ = kPrematureEnd;
        } else if (text_[pos_] != expected) {
            fault_ = kInvalidCharacters;
        } else {
            ++pos_;
        }
    }

    // The fault, or "trailing input" when text is left over.
    std::string_view finish() const {
        // The first fault takes precedence over leftover text. For "2025-03-07T14:30:0x", the
        // seconds read "0" without a fault, the 'x' remains, and the result is "trailing input".
        if (!fault_.empty()) return fault_;
        if (pos_ != text_.size()) return "trailing input";
        return {};
    }

private:
    // Reads at most max_count digits. Zero digits is a fault: premature end if the text ran out,
    // invalid characters otherwise. For "2025--07", the month reads no digit at '-' and records
    // invalid characters.
    long long digits(std::size_t max_count) {
        if (!fault_.empty()) return 0;
        long long value = 0;
        std::size_t count = 0;
        while (count < max_count && pos_ < text_.size() && platform::is_ascii_digit(text_[pos_])) {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        if (count == 0) fault_ = pos_ >= text_.size() ? kPrematureEnd : kInvalidCharacters;
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view fault_;
};

}  // namespace

std::expected<WallClock, std::string> parse_wall_clock(std::string_view text) {
    FieldReader reader(text);
    const long long year = reader.signed_number();
    reader.literal('-');
    const long long month = reader.number();
    reader.literal('-');
    const long long day = reader.number();
    reader.literal('T');
    const long long hour = reader.number();
    reader.literal(':');
    const long long minute = reader.number();
    reader.literal(':');
    const long long second = reader.number();
    if (const auto fault = reader.finish(); !fault.empty()) return std::unexpected(std::string(fault));
    // The casts stay in range because the year has at most nine digits and the other fields at
    // most two. Digit-only fields cannot be negative.
    const date::year_month_day date{date::year{static_cast<int>(year)},
                                    date::month{static_cast<unsigned>(month)},
                                    date::day{static_cast<unsigned>(day)}};
    // ok() rejects month 0 or 13 and days the month lacks, such as 2025-02-30. The explicit checks
    // reject years past four digits and 24:00:00.
    if (year < -9999 || year > 9999 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::unexpected(std::string(kOutOfRange));
    // Time of day is added onto local midnight. No zone is involved yet, so the result is a pure
    // wall-clock value.
    return WallClock{date::local_days{date}} + std::chrono::hours{hour} +
           std::chrono::minutes{minute} + std::chrono::seconds{second};
}

std::expected<ReferenceTime, std::string> fixed_offset_datetime(std::string_view timezone,
                                                                std::string_view reference_time) {
    const date::time_zone* zone = nullptr;
    try {
        // An unknown zone name throws; its message is folded into the returned error rather than
        // propagated.
        zone = date::locate_zone(timezone);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("invalid timezone {}: {}", timezone, error.what()));
    }
    const auto wall = parse_wall_clock(reference_time);
    if (!wall)
        return std::unexpected(fmt::format("invalid datetime {}: {}", reference_time, wall.error()));
    date::local_info info;
    try {
        // The lookup can also throw, for example while loading the zone data, so it is wrapped the
        // same way.
        info = zone->get_info(*wall);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("invalid timezone {}: {}", timezone, error.what()));
    }
    // Local times skipped by a forward shift and local times repeated by a backward shift are both
    // rejected with the same "ambiguous" message.
    if (info.result != date::local_info::unique)
        return std::unexpected(fmt::format("ambiguous local datetime {} for timezone {}",
                                           reference_time, timezone));
    // In the unique case first.offset is the zone's offset. Subtracting it gives UTC: 14:30 at
    // +08:00 becomes 06:30 UTC.
    const auto offset = info.first.offset;
    return ReferenceTime{date::sys_seconds{wall->time_since_epoch() - offset}, offset, zone};
}

WallClock ReferenceTime::wall_clock_of(date::sys_seconds other) const {
    // Without a zone, every instant is shown at the fixed reference offset. With a zone, each
    // instant gets that zone's own offset at that instant, which can differ from the reference
    // offset across a daylight-saving change.
    if (zone == nullptr) return WallClock{other.time_since_epoch() + offset};
    return zone->to_local(other);
}

}  // namespace temporal
