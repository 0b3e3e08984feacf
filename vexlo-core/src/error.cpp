/*
 * Builds errors from system codes and gives them three forms: log_form() with the technical text,
 * user_message() with a plain sentence, and to_json() with that sentence as a JSON string.
 */
#include "vexlo/core/error.hpp"

#include <nlohmann/json.hpp>

namespace vexlo::core {

std::string VexloError::errno_text(int err) { return std::generic_category().message(err); }

// Error 2 with the context "open" reads "open: No such file or directory (os error 2)" on Linux.
// The number is also kept in os_error_.
VexloError VexloError::from_errno(int err, std::string_view context) {
    std::string text = errno_text(err) + " (os error " + std::to_string(err) + ")";
    VexloError e = io(context.empty() ? std::move(text) : std::string(context) + ": " + text);
    e.os_error_ = err;
    return e;
}

VexloError VexloError::from_error_code(const std::error_code& ec, std::string_view context) {
    // On Linux both categories hold errno values, so these go through from_errno() and keep their
    // number. Codes of other categories give just text.
    const bool os = ec.category() == std::generic_category() || ec.category() == std::system_category();
    if (os) return from_errno(ec.value(), context);
    std::string text = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return io(context.empty() ? std::move(text) : std::string(context) + ": " + text);
}

std::string VexloError::log_form() const {
    switch (kind_) {
        case Kind::Io: return "io: " + text_;
        case Kind::Db: return "database: " + text_;
        case Kind::Image: return "image: " + text_;
        case Kind::Unsupported: return "unsupported: " + text_;
        case Kind::NotFound: return "not found: " + text_;
        case Kind::Busy: return "busy: " + text_;
        // Carries no prefix, because its text is already a full sentence for the user.
        case Kind::Invalid: return text_;
        case Kind::Network: return "network: " + text_;
    }
    return text_;
}

// Invalid errors show their own text, so whoever creates one must word it for users. The other
// kinds hide their details behind a fixed sentence.
std::string VexloError::user_message() const {
    switch (kind_) {
        case Kind::Io: return "Vexlo couldn't read or write a file. Check that the folder or drive is connected.";
        case Kind::Db: return "Vexlo had a problem with its photo library data.";
        case Kind::Image: return "This photo couldn't be opened. It may be damaged.";
        case Kind::Unsupported: return "This kind of file isn't supported yet.";
        case Kind::NotFound:
            return "Vexlo couldn't find that folder or photo. It may have been moved or the drive disconnected.";
        case Kind::Busy: return "A photo scan is already running. Please wait for it to finish.";
        case Kind::Invalid: return text_;
        case Kind::Network:
            return "Vexlo can't reach the service it needs. Check your internet connection and try again.";
    }
    return text_;
}

std::string VexloError::to_json() const {
    // Invalid UTF-8, which an Invalid text can bring in, is replaced; the default handler would
    // throw. The result includes the quotes.
    return nlohmann::json(user_message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexlo::core
