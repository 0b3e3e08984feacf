#include "utf8.hpp"

#include <unicode/utf8.h>

namespace vexlo::core::detail {

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    if (static_cast<std::size_t>(n) != s.size()) return false;
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace vexlo::core::detail
