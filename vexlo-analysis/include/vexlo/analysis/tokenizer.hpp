// Tokenizer: turns a text into the token ids of a model, as its "tokenizer.json"
// describes: the added (special) tokens, the normaliser, the pre-tokeniser, a
// byte-level BPE model and the post-processor that adds the start and end
// markers. Component types it does not know are refused when the file is
// read, rather than tokenising differently from the model's own training.
//
// Immutable once read: `encode` is safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/analysis/result.hpp"
namespace vexlo::analysis {

class Tokenizer {
public:
    // An error text names what could not be read or is not supported.
    static Result<Tokenizer> from_json(std::string_view json);
    static Result<Tokenizer> from_file(const std::filesystem::path& file);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    // The ids of the text with the special tokens the post-processor adds.
    Result<std::vector<std::int64_t>> encode(std::string_view text) const;

    struct Impl;

private:
    explicit Tokenizer(std::unique_ptr<const Impl> impl);
    std::unique_ptr<const Impl> impl_;
};

}  // namespace vexlo::analysis
