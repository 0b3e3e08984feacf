// FaceModels: the face models of set "yunet2023mar-sface2021dec-1". The
// detector ("yunet.onnx") finds faces with five landmarks in a letterboxed
// 640 x 640 copy of a picture; the recogniser ("sface.onnx") turns each face,
// aligned to a fixed 112 x 112 template, into a unit vector. Each model runs
// on a pool of single-threaded sessions, one per analysis worker; both pools
// take their hint from one request counter.
//
// Thread safety: every member may be called from any thread at once;
// detections and embeddings run in parallel, one per session.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/session_pool.hpp"

namespace vexlo::analysis {

class FaceModels : public FaceEngine {
public:
    // load_with(folder, the effort level's worker count).
    static Result<std::shared_ptr<const FaceModels>> load(const std::filesystem::path& folder);
    // `workers` detector sessions, then as many recogniser sessions; fails
    // with "cannot load {file}: {}".
    static Result<std::shared_ptr<const FaceModels>> load_with(const std::filesystem::path& folder,
                                                               std::size_t workers);

    Result<std::vector<Face>> detect(const image::Picture& picture) const override;
    Result<std::vector<float>> embed(const image::Picture& picture, const Face& face) const override;
    std::string version() const override;
    std::size_t parallelism() const override { return detector_->active(); }
    void grow(std::size_t n) const override;
    void shrink() const override;

    std::size_t recogniser_sessions() const { return recogniser_->active(); }

    FaceModels(std::unique_ptr<Pool> detector, std::unique_ptr<Pool> recogniser);

private:
    std::unique_ptr<Pool> detector_;
    std::unique_ptr<Pool> recogniser_;
    mutable std::atomic<std::size_t> requests_{0};
};

}  // namespace vexlo::analysis
