// Token counts estimated without a tokenizer, and recognition of a provider's refusal
// of a request that is too long for the model's context window.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/types.h"

namespace compaction {

// One token per started group of four UTF-8 bytes.
std::uint32_t estimate_text_tokens(std::string_view text);

// The estimate of one message: its texts, thinking and tool inputs by their bytes, 1000
// per image, nothing for redacted thinking, roles, ids or usage. Sums wrap at 32 bits.
std::uint32_t estimate_message_tokens(const ai::Message& message);

// The sum over a history, wrapping at 32 bits.
std::uint32_t estimate_history_tokens(const std::vector<ai::Message>& history);

// True when the error text, fully lower-cased, contains one of the overflow phrases.
bool is_context_overflow(std::string_view error_text);

}  // namespace compaction
