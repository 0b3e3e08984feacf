// Results of the analysis library: Result<T> of VexloError, as everywhere.
// The analysis's own failures are sentences that the log and the model status
// show as they stand, so they are Invalid errors (log form = text).
#pragma once

#include <expected>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::analysis {

using core::Result;
using core::Status;
using core::VexloError;

inline std::unexpected<VexloError> failed(std::string text) { return core::fail(VexloError::invalid(std::move(text))); }

}  // namespace vexlo::analysis
