/*
 * Computes unit-length vectors for pictures and texts with a pair of ONNX models, so that a dot
 * product compares one with the other. Pictures become a pixel tensor and run on a session leased
 * from a pool, so several can run at once; texts become token ids of fixed length and run one at a
 * time on a single session. Both paths end in run_one. grow and shrink change only the number of
 * picture sessions.
 */
#include "vexlo/analysis/clip.hpp"

#include <array>

#include "log_line.hpp"
#include "vexlo/analysis/clip_pre.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/onnx_env.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/core/effort.hpp"

namespace vexlo::analysis {

namespace {

// Runs one input through a session and copies the named float output.
template <class T>
Result<std::vector<float>> run_one(Ort::Session& session, const char* input, std::vector<T>& values,
                                   const std::array<std::int64_t, 4>& dims, std::size_t rank, const char* output) {
    // The tensor borrows the memory of `values`, which must therefore stay alive and unmoved until
    // Run returns. The output is copied inside the callable because `outputs` frees its buffer on
    // leaving it.
    auto run = ort_call("cannot run the model", [&] {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value tensor = Ort::Value::CreateTensor<T>(memory, values.data(), values.size(), dims.data(), rank);
        auto outputs = session.Run(Ort::RunOptions{nullptr}, &input, &tensor, 1, &output, 1);
        const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            throw std::runtime_error(std::string(output) + " is not a float tensor");
        const float* data = outputs[0].GetTensorData<float>();
        return std::vector<float>(data, data + info.GetElementCount());
    });
    if (!run) return failed(run.error().text());
    // Unit length makes later dot products cosines; an all-zero output stays all zero.
    vectors::normalize(*run);
    return std::move(*run);
}

}  // namespace

ClipEmbedder::ClipEmbedder(Tokenizer tokenizer, std::unique_ptr<Pool> vision, Ort::Session text)
    : tokenizer_(std::move(tokenizer)), vision_(std::move(vision)), text_(std::move(text)) {}

Result<std::shared_ptr<const ClipEmbedder>> ClipEmbedder::load(const std::filesystem::path& folder) {
    return load_with(folder, core::effort::workers());
}

Result<std::shared_ptr<const ClipEmbedder>> ClipEmbedder::load_with(const std::filesystem::path& folder,
                                                                    std::size_t workers) {
    auto tokenizer = Tokenizer::from_file(folder / "tokenizer.json");
    if (!tokenizer) return failed("cannot load tokenizer: " + tokenizer.error().log_form());
    const auto vision_file = folder / "vision.onnx";
    // The pool keeps this factory and calls it again whenever it grows, so the path is captured by
    // value.
    auto pool = Pool::create(workers, [vision_file] { return open_onnx_session(vision_file); });
    if (!pool) return failed(pool.error().text());
    auto text = open_onnx_session(folder / "text.onnx");
    if (!text) return failed(text.error().text());
    return std::make_shared<const ClipEmbedder>(std::move(*tokenizer), std::move(*pool), std::move(*text));
}

Result<std::vector<float>> ClipEmbedder::embed_image(const image::Picture& picture) const {
    // The pixels are prepared before a session is leased, so the session is held for the model run
    // only.
    std::vector<float> pixels = clip_pre::to_tensor(picture);
    const std::array<std::int64_t, 4> dims{1, 3, std::int64_t(clip_pre::kSide), std::int64_t(clip_pre::kSide)};
    // The running counter is the pool's starting hint and spreads calls over the sessions. The
    // lease must live until run_one has returned.
    auto lease = vision_->pick(requests_.fetch_add(1));
    return run_one(lease.session(), "pixel_values", pixels, dims, 4, "image_embeds");
}

std::vector<std::int64_t> ClipEmbedder::fit_ids(std::vector<std::int64_t> ids) {
    // A text that is too long is cut but keeps its last id, where the end marker stands; a short
    // one is padded with 0. With a length of 4, the ids 1 2 3 4 9 become 1 2 3 9, and 1 9 becomes
    // 1 9 0 0.
    if (ids.size() > kTextLength) {
        const std::int64_t last = ids.back();
        ids.resize(kTextLength);
        ids.back() = last;
    }
    ids.resize(kTextLength, 0);
    return ids;
}

Result<std::vector<float>> ClipEmbedder::embed_text(const std::string& text) const {
    auto ids = tokenizer_.encode(text);
    if (!ids) return core::fail(ids.error());
    std::vector<std::int64_t> input = fit_ids(std::move(*ids));
    // Only the first two dimensions count, as the rank passed below is 2.
    const std::array<std::int64_t, 4> dims{1, std::int64_t(kTextLength), 0, 0};
    // Taken after tokenising, so callers wait for each other only during the model run.
    std::lock_guard lock(text_mutex_);
    return run_one(text_, "input_ids", input, dims, 2, "text_embeds");
}

std::string ClipEmbedder::version() const { return clip_models().name; }

void ClipEmbedder::grow(std::size_t n) const {
    // A failure is only logged: the sessions already open go on serving, and extra workers wait
    // for a free one.
    if (auto grown = vision_->ensure(n); !grown)
        log_one_line("[analysis] cannot add a search model for another worker: " + grown.error().text());
}

void ClipEmbedder::shrink() const { vision_->shrink(1); }

}  // namespace vexlo::analysis
