// A streaming SHA-256 whose digest is written as lower-case hexadecimal, the
// form of every content hash in the library. One owner at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace vexlo::index {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    // False when the digest could not be allocated.
    explicit operator bool() const { return ctx_ != nullptr; }
    void update(const void* data, std::size_t n);
    // The digest of everything fed so far; the hash is finished after it.
    std::string hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace vexlo::index
