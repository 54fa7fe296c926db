// SHA-256 digests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform {

// A SHA-256 digest over bytes handed over in pieces.
class Sha256 {
public:
    Sha256();

    void update(std::string_view bytes);

    // The digest of everything handed over, as 64 lower-case hexadecimal digits. Call
    // it once, last.
    std::string hex_digest();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace platform
