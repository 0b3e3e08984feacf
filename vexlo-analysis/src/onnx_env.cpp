#include "vexlo/analysis/onnx_env.hpp"

#include <string>

namespace vexlo::analysis {

namespace {

// Deliberately leaked: sessions held by static or detached owners may still be
// alive while the process exits, and each needs the environment.
Ort::Env& onnx_env() {
    static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vexlo");
    return *env;
}

}  // namespace

core::VexloError ort_error(std::string_view what, std::string_view text) {
    std::string message(what);
    message += ": ";
    message += text;
    return core::VexloError::io(std::move(message));
}

core::Result<Ort::Session> open_onnx_session(const std::filesystem::path& model) {
    return ort_call("cannot load " + model.filename().string(), [&] {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        return Ort::Session(onnx_env(), model.c_str(), options);
    });
}

}  // namespace vexlo::analysis
