// The fixed presets of well-known mail providers. Static data.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vexlo/core/mail.hpp"

namespace vexlo::mail::providers {

struct ProviderPreset {
    std::string_view id;
    std::string_view label;
    std::string_view host;
    std::uint16_t port;
    core::mail::MailSecurity security;
    std::uint32_t limit_mb;
    std::string_view hint;
};

const std::array<ProviderPreset, 5>& presets();
// The preset whose id is exactly `id` (letter case counts), or nullptr.
const ProviderPreset* provider(std::string_view id);

}  // namespace vexlo::mail::providers
