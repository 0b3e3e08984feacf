#include "vexlo/analysis/onnx_env.hpp"

#include <string>

namespace vexlo::analysis {

namespace {

// Built once and never destroyed: a session held by a static owner may still
// be let go after this file's statics are gone, and it needs the environment.
union Forever {
    Forever() : env(ORT_LOGGING_LEVEL_WARNING, "vexlo") {}
    ~Forever() {}
    Ort::Env env;
};

Ort::Env& onnx_env() {
    static Forever forever;
    return forever.env;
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
