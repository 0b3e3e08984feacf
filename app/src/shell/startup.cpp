/*
 * Picks what the program starts as from its arguments.
 */
#include "vexlo/app/shell/startup.hpp"

#include <string_view>

namespace vexlo::app {

// Reads a one-letter switch from the second argument, ignoring case and leading slashes or dashes.
// "/P:123" gives 2, while "--preview" gives 0 because its second letter is not a colon.
std::uint8_t saver_arg(std::span<const std::string> args) {
    if (args.size() < 2) return 0;
    std::string rest;
    for (char c : args[1]) rest += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    std::size_t start = rest.find_first_not_of("/-");
    std::string_view word = start == std::string::npos ? std::string_view() : std::string_view(rest).substr(start);
    if (word.empty() || (word.size() > 1 && word[1] != ':')) return 0;
    switch (word[0]) {
        case 's': return 1;
        case 'p': return 2;
        case 'c': return 3;
        default: return 0;
    }
}

StartPath start_path(std::span<const std::string> args) {
    // The preview switch is tested first and wins over --daily-photo.
    if (saver_arg(args) == 2) return StartPath::Preview;
    for (const std::string& arg : args)
        if (arg == "--daily-photo") return StartPath::DailyPhoto;
    return StartPath::Application;
}

}  // namespace vexlo::app
