// A record type described once: its name as the messages give it and, for each field,
// its key, the member it is read into and how an absent value is taken. The record's
// list of known keys and its reader both come from the description, so a key is
// written in one place only.
//
//   ReadResult<ModelConfig> read_json(const Json& value, std::type_identity<ModelConfig>) {
//       static constexpr platform::RecordForm form{
//           "struct ModelConfig",
//           platform::required_field("name", &ModelConfig::name),
//           platform::optional_field("context_window", &ModelConfig::context_window),
//           platform::defaulted_field("enabled", &ModelConfig::enabled)};
//       return form.read(value);
//   }
//
// The fields are listed in declared order: that order decides which of several missing
// fields is reported and where each field stands in the array form (see RecordReader).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/record_reader.h"

namespace platform {

// How a field is taken when absent: see RecordReader's getters of the same names.
enum class FieldRule { required, optional, defaulted };

template <FieldRule Rule, class Record, class Member>
struct RecordField {
    using RecordType = Record;
    std::string_view name;
    Member Record::*member;
};

template <class Record, class Member>
constexpr RecordField<FieldRule::required, Record, Member> required_field(std::string_view name,
                                                                          Member Record::*member) {
    return {name, member};
}

template <class Record, class Value>
constexpr RecordField<FieldRule::optional, Record, std::optional<Value>> optional_field(
    std::string_view name, std::optional<Value> Record::*member) {
    return {name, member};
}

template <class Record, class Member>
constexpr RecordField<FieldRule::defaulted, Record, Member> defaulted_field(
    std::string_view name, Member Record::*member) {
    return {name, member};
}

template <class... Fields>
class RecordForm {
public:
    using Record = typename std::tuple_element_t<0, std::tuple<Fields...>>::RecordType;
    static_assert((std::is_same_v<Record, typename Fields::RecordType> && ...),
                  "every field must belong to the one record");

    constexpr RecordForm(std::string_view expecting, Fields... fields)
        : expecting_(expecting), names_{fields.name...}, fields_{fields...} {}

    // The keys of the record's fields, in declared order.
    constexpr std::span<const std::string_view> names() const { return names_; }

    // The record read from `value` (fields not given keep the record's defaults), or
    // the reader's message for the first fault.
    ReadResult<Record> read(const Json& value) const {
        RecordReader reader(value, expecting_, names_);
        Record record{};
        std::apply([&](const auto&... field) { (read_field(reader, field, record), ...); },
                   fields_);
        return reader.finish(std::move(record));
    }

private:
    template <FieldRule Rule, class Member>
    static void read_field(RecordReader& reader, const RecordField<Rule, Record, Member>& field,
                           Record& record) {
        Member& out = record.*field.member;
        if constexpr (Rule == FieldRule::required) {
            reader.required(field.name, out);
        } else if constexpr (Rule == FieldRule::optional) {
            reader.optional(field.name, out);
        } else {
            reader.defaulted(field.name, out);
        }
    }

    std::string_view expecting_;
    std::array<std::string_view, sizeof...(Fields)> names_;
    std::tuple<Fields...> fields_;
};

template <class... Fields>
RecordForm(std::string_view, Fields...) -> RecordForm<Fields...>;

}  // namespace platform
