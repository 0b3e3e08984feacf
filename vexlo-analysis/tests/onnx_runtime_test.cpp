/*
 * Checks the ONNX Runtime library and the two wrappers around it, open_onnx_session() and
 * ort_call(), with a tiny model that computes x * 2 + 0.5 on floats and x + 7 on integers. A
 * session is opened, its tensors are paired by name, and the results are read back and compared.
 * The failure tests make the library throw, or give it a file it cannot load, and expect an error
 * value with a fixed prefix. Thread counts are taken from /proc, so this part needs Linux.
 */
#include "vexlo/analysis/onnx_env.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using vexlo::analysis::open_onnx_session;
using vexlo::analysis::ort_call;
using vexlo::core::VexloError;

const fs::path kTinyModel = VEXLO_TINY_MODEL;

// Each entry in this folder is one thread of the process, including those a library started.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The library returns each name in an owning pointer that lives until the end of the statement,
// long enough for emplace_back to copy it into a string.
std::vector<std::string> names(const Ort::Session& session, bool inputs) {
    Ort::AllocatorWithDefaultOptions alloc;
    std::vector<std::string> out;
    const std::size_t n = inputs ? session.GetInputCount() : session.GetOutputCount();
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(inputs ? session.GetInputNameAllocated(i, alloc).get()
                                : session.GetOutputNameAllocated(i, alloc).get());
    return out;
}

// The process id keeps test programs running at the same time apart. Two objects in one process
// would share the folder, and the first to go would delete it for both.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("vexlo-onnx-test-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

TEST(OnnxRuntime, LibraryIsTheVersionOfTheHeaders) {
    EXPECT_EQ(Ort::GetVersionString(), "1.21.0");
    // The constant comes from the headers, the string above from the loaded library. GetApi()
    // gives null if the library is too old for the requested version, so an upgrade has to change
    // both expected values together.
    EXPECT_EQ(ORT_API_VERSION, 21);
    EXPECT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
}

TEST(OnnxRuntime, RunsNamedFloatAndIntegerTensorsOnTheCallingThread) {
    // Taken before the session is opened, so that threads started by opening it would show in the
    // comparison at the end.
    const std::size_t threads_before = thread_count();
    auto session = open_onnx_session(kTinyModel);
    ASSERT_TRUE(session) << session.error().log_form();
    EXPECT_EQ(names(*session, true), (std::vector<std::string>{"pixels", "tokens"}));
    EXPECT_EQ(names(*session, false), (std::vector<std::string>{"scaled", "shifted"}));

    std::array<float, 6> pixels{-1.5f, 0.0f, 0.25f, 1.0f, 2.5f, 1000.0f};
    // 1 << 40 does not fit in 32 bits, so a narrowing on the way would show; -7 must come out as
    // 0.
    std::array<std::int64_t, 4> tokens{0, -7, 49406, std::int64_t{1} << 40};
    const std::array<std::int64_t, 2> pixels_shape{2, 3};
    const std::array<std::int64_t, 1> tokens_shape{4};

    // Inputs and outputs are asked for in the other order than the model
    // declares them, so only the names can pair them up.
    auto outputs = ort_call("cannot run tiny.onnx", [&] {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // These tensors use the arrays' memory without copying it, so pixels and tokens are
        // declared outside the lambda and live through the run.
        std::array<Ort::Value, 2> inputs{
            Ort::Value::CreateTensor<std::int64_t>(memory, tokens.data(), tokens.size(), tokens_shape.data(),
                                                   tokens_shape.size()),
            Ort::Value::CreateTensor<float>(memory, pixels.data(), pixels.size(), pixels_shape.data(),
                                            pixels_shape.size()),
        };
        const std::array<const char*, 2> input_names{"tokens", "pixels"};
        const std::array<const char*, 2> output_names{"shifted", "scaled"};
        return session->Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                            output_names.data(), output_names.size());
    });
    ASSERT_TRUE(outputs) << outputs.error().log_form();
    ASSERT_EQ(outputs->size(), 2u);

    // Results come in the order of output_names, not in the model's order, so index 0 is
    // "shifted".
    const Ort::Value& shifted = (*outputs)[0];
    const auto shifted_info = shifted.GetTensorTypeAndShapeInfo();
    // Type and shape are asserted before the raw pointer is read; with a wrong type or fewer
    // elements the loop would misread memory or run past its end.
    ASSERT_EQ(shifted_info.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    ASSERT_EQ(shifted_info.GetShape(), (std::vector<std::int64_t>{4}));
    const std::int64_t* shifted_values = shifted.GetTensorData<std::int64_t>();
    for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(shifted_values[i], tokens[i] + 7) << i;

    const Ort::Value& scaled = (*outputs)[1];
    const auto scaled_info = scaled.GetTensorTypeAndShapeInfo();
    ASSERT_EQ(scaled_info.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    ASSERT_EQ(scaled_info.GetShape(), (std::vector<std::int64_t>{2, 3}));
    const float* scaled_values = scaled.GetTensorData<float>();
    // For example -1.5 becomes -2.5 and 1000 becomes 2000.5.
    for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_FLOAT_EQ(scaled_values[i], pixels[i] * 2 + 0.5f) << i;

    // One intra-op thread means the session computes on the caller's thread
    // and starts no pool of its own.
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(OnnxRuntime, ExceptionsBecomeErrors) {
    auto session = open_onnx_session(kTinyModel);
    ASSERT_TRUE(session) << session.error().log_form();
    auto run = ort_call("cannot run tiny.onnx", [&] {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::array<float, 6> pixels{};
        const std::array<std::int64_t, 2> shape{2, 3};
        auto input = Ort::Value::CreateTensor<float>(memory, pixels.data(), pixels.size(), shape.data(), shape.size());
        // The model has no input of this name, so Run() throws; ort_call() must turn that into an
        // error of kind Io that keeps the library's message after the given prefix.
        const char* input_name = "no_such_input";
        const char* output_name = "scaled";
        return session->Run(Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
    });
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), VexloError::Kind::Io);
    EXPECT_TRUE(run.error().text().starts_with("cannot run tiny.onnx: ")) << run.error().text();
    EXPECT_NE(run.error().text().find("no_such_input"), std::string::npos) << run.error().text();
}

TEST(OnnxRuntime, ModelThatCannotBeLoadedIsAnError) {
    TempDir dir;
    const fs::path broken = dir.path / "vision.onnx";
    std::ofstream(broken, std::ios::binary) << "not a model";

    // One file exists with unusable content, the other does not exist; both must fail in the same
    // form.
    for (const fs::path& model : {broken, dir.path / "missing.onnx"}) {
        auto session = open_onnx_session(model);
        ASSERT_FALSE(session) << model;
        // The message names the file without its folder.
        const std::string prefix = "cannot load " + model.filename().string() + ": ";
        EXPECT_TRUE(session.error().text().starts_with(prefix)) << session.error().text();
        // A reason has to follow the prefix.
        EXPECT_GT(session.error().text().size(), prefix.size()) << session.error().text();
    }
}

}  // namespace
