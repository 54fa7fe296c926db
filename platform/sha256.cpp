/*
 * Computes SHA-256 through OpenSSL's EVP digest interface. A context is created and initialised on
 * construction, fed by `update`, and finalised by `hex_digest`.
 */
#include "platform/sha256.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <new>

namespace platform {

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // Construction throws if either creating or initialising the context fails, so a constructed
    // Sha256 always holds a ready context.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    std::string hex;
    hex.reserve(2 * length);
    // Each byte becomes two lower-case hex digits, so the 32-byte digest yields 64 characters.
    for (unsigned int i = 0; i < length; ++i)
        fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

}  // namespace platform
