// ClipEmbedder: the image-text model of set "clip-b32-q8-1". Pictures and
// texts become unit-length vectors of one space, so that their dot product is
// their similarity. The image encoder runs on a pool of single-threaded
// sessions (one per analysis worker); the text encoder has one session behind
// a lock; the tokenizer is read from the set's "tokenizer.json".
//
// Thread safety: every member may be called from any thread at once; image
// embeddings run in parallel, text embeddings one at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/session_pool.hpp"
#include "vexlo/analysis/tokenizer.hpp"

namespace vexlo::analysis {

class ClipEmbedder : public Embedder {
public:
    static constexpr std::size_t kTextLength = 77;

    // load_with(folder, the effort level's worker count).
    static Result<std::shared_ptr<const ClipEmbedder>> load(const std::filesystem::path& folder);
    // The tokenizer ("cannot load tokenizer: {}"), `workers` image-encoder
    // sessions and the text session ("cannot load {file}: {}"), in that order.
    static Result<std::shared_ptr<const ClipEmbedder>> load_with(const std::filesystem::path& folder,
                                                                 std::size_t workers);

    Result<std::vector<float>> embed_image(const image::Picture& picture) const override;
    Result<std::vector<float>> embed_text(const std::string& text) const override;
    std::string version() const override;
    void grow(std::size_t n) const override;
    void shrink() const override;

    // The 77 ids the text encoder is given: cut to 76 plus the last id, or
    // padded with zeros.
    static std::vector<std::int64_t> fit_ids(std::vector<std::int64_t> ids);
    // Image-encoder sessions open now.
    std::size_t image_sessions() const { return vision_->active(); }

    ClipEmbedder(Tokenizer tokenizer, std::unique_ptr<Pool> vision, Ort::Session text);

private:
    Tokenizer tokenizer_;
    std::unique_ptr<Pool> vision_;
    mutable std::mutex text_mutex_;
    mutable Ort::Session text_;
    mutable std::atomic<std::size_t> requests_{0};
};

}  // namespace vexlo::analysis
