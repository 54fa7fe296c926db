// Removal of a secret from a text that is about to be shown: a service may echo the API
// key in an error body, escaped as its JSON writer escapes strings, and a failed
// transfer may name the URL that carries it percent-encoded.
#pragma once

#include <string>
#include <string_view>

namespace ai {

// `text` with every occurrence of `secret` replaced by "[redacted]". An occurrence is a
// span that reads as the secret once decoded, each of its characters standing raw, as a
// JSON string escape (\" \\ \/ \b \f \n \r \t, \uXXXX, a surrogate pair of two) or as
// percent triplets in either case, mixed freely within one occurrence. Occurrences are
// replaced left to right without overlap, the longest span where several start at one
// place. An empty secret changes nothing. Linear in the text for texts that hold few
// near-misses of the secret; pure and safe from any thread.
std::string redact_secret(std::string text, std::string_view secret);

}  // namespace ai
