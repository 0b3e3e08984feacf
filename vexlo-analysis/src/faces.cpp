/*
 * Finds faces in a picture and turns each one into a vector, using two ONNX models that each have
 * their own pool of sessions. Loading opens both pools or fails as a whole. Detection yields faces
 * whose landmarks then tell the embedding step how to align the face before the recogniser sees
 * it. Both steps lease a session only for the model run and draw their pick numbers from one
 * shared counter.
 */
#include "vexlo/analysis/faces.hpp"

#include <array>

#include "log_line.hpp"
#include "vexlo/analysis/align.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/onnx_env.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/analysis/yunet.hpp"
#include "vexlo/core/effort.hpp"

namespace vexlo::analysis {

namespace {

// The order is a contract: detect() finds an output at kind x 3 + stride index, so bbox_16 is 2 x
// 3 + 1 = 7. Outputs are requested by these names and come back in the same order.
constexpr std::array<const char*, 12> kDetectorOutputs{"cls_8",  "cls_16",  "cls_32",  "obj_8", "obj_16", "obj_32",
                                                       "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
// Values per anchor of each kind of output, in the order above.
constexpr std::array<std::size_t, 4> kPerAnchor{1, 1, 4, 10};

using FloatLists = std::vector<std::vector<float>>;

// Runs one 4-D float input through a session and copies the named float outputs.
core::Result<FloatLists> run(Ort::Session& session, const char* input, std::vector<float>& values,
                             const std::array<std::int64_t, 4>& dims, const std::vector<const char*>& names) {
    return ort_call("cannot run the model", [&] {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The tensor borrows the memory of values instead of copying it, so the vector must stay
        // alive and unchanged until Run returns. Its length must cover the product of dims.
        Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), dims.data(), 4);
        auto outputs = session.Run(Ort::RunOptions{nullptr}, &input, &tensor, 1, names.data(), names.size());
        FloatLists out;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto info = outputs[i].GetTensorTypeAndShapeInfo();
            // GetTensorData does not convert, so the element type has to be checked before the
            // data is read as floats.
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
                throw std::runtime_error(std::string(names[i]) + " is not a float tensor");
            const float* data = outputs[i].GetTensorData<float>();
            // The copy is needed because the output tensors are released when this lambda ends.
            out.emplace_back(data, data + info.GetElementCount());
        }
        return out;
    });
}

}  // namespace

FaceModels::FaceModels(std::unique_ptr<Pool> detector, std::unique_ptr<Pool> recogniser)
    : detector_(std::move(detector)), recogniser_(std::move(recogniser)) {}

Result<std::shared_ptr<const FaceModels>> FaceModels::load(const std::filesystem::path& folder) {
    return load_with(folder, core::effort::workers());
}

// Sessions are opened through factories that hold their own copy of the model path, so they do not
// depend on this function's locals. If the recogniser fails to open, the detector pool is dropped
// with the error return.
Result<std::shared_ptr<const FaceModels>> FaceModels::load_with(const std::filesystem::path& folder,
                                                                std::size_t workers) {
    const auto detector_file = folder / "yunet.onnx";
    auto detector = Pool::create(workers, [detector_file] { return open_onnx_session(detector_file); });
    if (!detector) return failed(detector.error().text());
    const auto recogniser_file = folder / "sface.onnx";
    auto recogniser = Pool::create(workers, [recogniser_file] { return open_onnx_session(recogniser_file); });
    if (!recogniser) return failed(recogniser.error().text());
    return std::make_shared<const FaceModels>(std::move(*detector), std::move(*recogniser));
}

// The picture is letterboxed to the model's fixed square input, and the box's width and height are
// handed to to_faces at the end to express the results for the picture. Candidates pass the score
// threshold first, then overlapping ones are suppressed.
Result<std::vector<Face>> FaceModels::detect(const image::Picture& picture) const {
    yunet::Letterbox box = yunet::letterbox(picture);
    const std::array<std::int64_t, 4> dims{1, 3, yunet::kSide, yunet::kSide};
    const std::vector<const char*> names(kDetectorOutputs.begin(), kDetectorOutputs.end());
    // A placeholder that run() overwrites; it is declared out here so the result outlives the
    // lease.
    core::Result<FloatLists> outputs = core::fail(core::VexloError::invalid("not run"));
    {
        // The lease ends with this block, so the session is free for other threads while the
        // outputs are decoded. The counter gives concurrent calls different pick numbers.
        auto lease = detector_->pick(requests_.fetch_add(1));
        outputs = run(lease.session(), "input", box.planes, dims, names);
    }
    if (!outputs) return failed(outputs.error().text());
    // These views point into the vectors held by outputs, which must therefore live until decode
    // has finished.
    yunet::Outputs views;
    // The kinds are listed in the same order as kDetectorOutputs and kPerAnchor; changing one
    // means changing all three.
    std::array<std::array<std::span<const float>, 3>*, 4> kinds{&views.cls, &views.obj, &views.bbox, &views.kps};
    for (std::size_t kind = 0; kind < 4; ++kind) {
        for (std::size_t s = 0; s < yunet::kStrides.size(); ++s) {
            const std::size_t i = kind * 3 + s;
            const auto& values = (*outputs)[i];
            // A model that answers less than its grid would be read past its end.
            if (values.size() < yunet::anchors(yunet::kStrides[s]) * kPerAnchor[kind])
                return failed(std::string("the face detector gave too few values in ") + kDetectorOutputs[i]);
            (*kinds[kind])[s] = values;
        }
    }
    const auto found = yunet::nms(yunet::decode(views, yunet::kScoreThreshold), yunet::kOverlap);
    return yunet::to_faces(found, box.width, box.height);
}

// The landmarks are five x, y pairs stored as fractions, so an x of 0.25 in a picture 1000 pixels
// wide becomes 250. The picture must have the same framing as the one the face was found in,
// though its size may differ.
Result<std::vector<float>> FaceModels::embed(const image::Picture& picture, const Face& face) const {
    align::Points marks{};
    for (std::size_t j = 0; j < 5; ++j) {
        marks[2 * j] = double(face.landmarks[2 * j]) * picture.width;
        marks[2 * j + 1] = double(face.landmarks[2 * j + 1]) * picture.height;
    }
    std::vector<float> input = align::sface_tensor(align::align(picture, marks));
    const std::array<std::int64_t, 4> dims{1, 3, align::kSide, align::kSide};
    core::Result<FloatLists> outputs = core::fail(core::VexloError::invalid("not run"));
    {
        auto lease = recogniser_->pick(requests_.fetch_add(1));
        outputs = run(lease.session(), "data", input, dims, {"fc1"});
    }
    if (!outputs) return failed(outputs.error().text());
    // Just one output was requested, so the front list is the whole vector and can be moved out.
    std::vector<float> vector = std::move(outputs->front());
    vectors::normalize(vector);
    return vector;
}

std::string FaceModels::version() const { return face_models().name; }

// A pool that cannot grow is logged and the loop goes on, so a detector failure does not keep the
// recogniser from growing. The caller gets no error.
void FaceModels::grow(std::size_t n) const {
    const std::pair<const Pool*, const char*> pools[] = {{detector_.get(), "detector"},
                                                         {recogniser_.get(), "recogniser"}};
    for (const auto& [pool, what] : pools) {
        if (auto grown = pool->ensure(n); !grown)
            log_one_line(std::string("[people] cannot add a face ") + what +
                         " for another worker: " + grown.error().text());
    }
}

void FaceModels::shrink() const {
    detector_->shrink(1);
    recogniser_->shrink(1);
}

}  // namespace vexlo::analysis
