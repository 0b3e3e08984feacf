/*
 * Feeds bytes to OpenSSL's SHA-256 and writes the 32-byte digest as 64 characters; without a
 * context, update does nothing and hex returns an empty string.
 */
#include "duplicates/sha256.hpp"

#include <openssl/evp.h>

namespace vexlo::index {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // SHA-256 cannot fail short of the allocator giving up.
    if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t n) {
    if (ctx_ && n > 0) EVP_DigestUpdate(ctx_.get(), data, n);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ctx_) EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // The high half goes first and zeros are kept: byte 0x0A gives "0a", so the length never
        // varies.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace vexlo::index
