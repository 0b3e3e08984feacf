// ONNX Runtime behind the library's one error type.
//
// ort_call runs a piece of ONNX Runtime code and turns any exception it throws
// into a VexloError, so that none leaves this library. open_onnx_session opens
// one session of a model file on the process's single ONNX Runtime environment,
// which is made on first use and never torn down, so that it outlives every
// session. Both are safe to call from any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>

#include <onnxruntime_cxx_api.h>

#include "vexlo/core/error.hpp"

namespace vexlo::analysis {

// "{what}: {ONNX Runtime's text}".
core::VexloError ort_error(std::string_view what, std::string_view text);

template <class F>
auto ort_call(std::string_view what, F&& fn) -> core::Result<std::invoke_result_t<F>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(fn)();
            return {};
        } else {
            return std::forward<F>(fn)();
        }
    } catch (const std::exception& e) {
        return core::fail(ort_error(what, e.what()));
    } catch (...) {
        return core::fail(ort_error(what, "unknown error"));
    }
}

// A session with one intra-op thread and no other option set; parallelism
// comes from running several sessions. Fails with "cannot load {file name}: {why}".
core::Result<Ort::Session> open_onnx_session(const std::filesystem::path& model);

}  // namespace vexlo::analysis
