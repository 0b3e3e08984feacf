#include "vexlo/core/json_records.hpp"

#include <charconv>
#include <cmath>

namespace vexlo::core {

std::string dump(const ordered_json& j) {
    try {
        return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only allocation failure is left; answer a valid JSON value.
        return "null";
    }
}

ordered_json json_f32(float f) {
    if (!std::isfinite(f)) return nullptr;
    // Shortest text that reads back as this float, then as the double it means;
    // charconv, as the desktop may have set a comma-decimal locale.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, f);
    double d = 0;
    std::from_chars(text, written.ptr, d);
    return d;
}

ordered_json json_f32(const std::optional<float>& f) { return f ? json_f32(*f) : ordered_json(nullptr); }

ordered_json json_f64(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

ordered_json json_f64(const std::optional<double>& d) { return d ? json_f64(*d) : ordered_json(nullptr); }

void to_json(ordered_json& j, const VexloError& e) { j = e.user_message(); }

}  // namespace vexlo::core
