// How the mosaic's parts pass on the errors of the libraries below them.
#pragma once

#include "vexlo/core/error.hpp"

namespace vexlo::app::mosaic {

// The error's sentence for the user, as invalid input.
inline core::VexloError for_user(const core::VexloError& e) { return core::VexloError::invalid(e.user_message()); }

// Image and invalid-input errors keep their own text; others their sentence.
inline core::VexloError own_text(const core::VexloError& e) {
    using K = core::VexloError::Kind;
    if (e.kind() == K::Image || e.kind() == K::Invalid) return core::VexloError::invalid(e.text());
    return for_user(e);
}

}  // namespace vexlo::app::mosaic
