#include "config/json_text_position.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/json_reader.h"

namespace config {
namespace {

// Walks valid JSON text by byte offsets.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Moves past the value that starts here; returns the offset of its last byte.
    std::size_t skip_value() {
        skip_space();
        const char first = text_[at_];
        if (first == '"') return skip_string();
        if (first == '{' || first == '[') {
            int depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    skip_string();
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') ++depth;
                if ((c == '}' || c == ']') && --depth == 0) return at_ - 1;
            }
            return text_.size() - 1;
        }
        while (at_ < text_.size() && std::string_view(",]} \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
        return at_ - 1;
    }

    // Moves into the member `key` of the object here, or the element `index` of the
    // array here; false (and nowhere) when there is none.
    bool enter(const JsonPathStep& step) {
        skip_space();
        const bool object = text_[at_] == '{';
        ++at_;
        for (std::size_t index = 0;; ++index) {
            skip_space();
            if (text_[at_] == '}' || text_[at_] == ']') return false;
            if (object) {
                const std::size_t key_start = at_;
                const std::size_t key_end = skip_string();
                auto key = platform::parse_json(text_.substr(key_start, key_end + 1 - key_start));
                skip_space();
                ++at_;  // the colon
                if (key && key->is_string() && std::holds_alternative<std::string>(step) &&
                    key->get_ref<const std::string&>() == std::get<std::string>(step)) {
                    return true;
                }
            } else if (std::holds_alternative<std::size_t>(step) && std::get<std::size_t>(step) == index) {
                return true;
            }
            skip_value();
            skip_space();
            if (text_[at_] == ',') ++at_;
        }
    }

private:
    // Moves past the string that starts here; returns the offset of its closing quote.
    std::size_t skip_string() {
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
        return at_++;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string json_position_suffix(std::string_view text, const std::vector<JsonPathStep>& path) {
    Scanner scanner(text);
    for (const JsonPathStep& step : path) {
        const Scanner container = scanner;
        if (!scanner.enter(step)) {
            scanner = container;
            break;
        }
    }
    const std::size_t last = std::min(scanner.skip_value(), text.size() - 1);
    const std::size_t line_start = text.rfind('\n', last) == std::string_view::npos ? 0 : text.rfind('\n', last) + 1;
    const auto line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return fmt::format(" at line {} column {}", line, last + 1 - line_start);
}

}  // namespace config
