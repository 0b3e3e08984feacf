// VexloError: the one error type of library and command code.
//
// Every fallible operation returns Result<T>. The text inside an error is for
// the log; the interface sees only user_message(), which is a fixed sentence
// per variant except for Invalid, whose text is itself written for the user.
// Plain value type: safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace vexlo::core {

class VexloError {
public:
    enum class Kind : std::uint8_t { Io, Db, Image, Unsupported, NotFound, Busy, Invalid, Network };

    // Library texts often end in a line break; a log line must stay one line.
    VexloError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r')) text_.pop_back();
    }

    static VexloError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static VexloError db(std::string text) { return {Kind::Db, std::move(text)}; }
    static VexloError image(std::string text) { return {Kind::Image, std::move(text)}; }
    static VexloError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    static VexloError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static VexloError busy(std::string text) { return {Kind::Busy, std::move(text)}; }
    static VexloError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
    // An outside service could not be reached or answered an error, or its
    // answer could not be read.
    static VexloError network(std::string text) { return {Kind::Network, std::move(text)}; }
    // An operating-system failure always becomes Io, also for a missing file.
    // Its text is the system's sentence and number, after `context` when one
    // is given ("cannot open x: Permission denied (os error 13)"); the number
    // stays readable as os_error().
    static VexloError from_errno(int err, std::string_view context = {});
    static VexloError from_error_code(const std::error_code& ec, std::string_view context = {});
    // The system's sentence for an error number ("No space left on device"),
    // for a caller whose own sentence names it.
    static std::string errno_text(int err);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The error number behind an operating-system failure, 0 for any other.
    int os_error() const { return os_error_; }

    // "io: {}", "database: {}", ... or the text alone for Invalid.
    std::string log_form() const;
    // The sentence the interface shows.
    std::string user_message() const;
    // A JSON string literal holding user_message().
    std::string to_json() const;

    bool operator==(const VexloError&) const = default;

private:
    Kind kind_;
    std::string text_;
    int os_error_ = 0;
};

// std::expected of VexloError that the build will not let a caller drop:
// g++ does not warn on a discarded std::expected, so the attribute sits on
// this thin class. It converts both ways with std::expected, so the library's
// own operations (and code that spells the base) keep working.
template <class T>
class [[nodiscard]] Result : public std::expected<T, VexloError> {
public:
    using Base = std::expected<T, VexloError>;
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(const Base& b) : Base(b) {}
    Result(Base&& b) : Base(std::move(b)) {}
};

// Else std::expected's comparison with any value takes the other Result as
// that value.
template <class T>
bool operator==(const Result<T>& a, const Result<T>& b) {
    return static_cast<const std::expected<T, VexloError>&>(a) == static_cast<const std::expected<T, VexloError>&>(b);
}

using Status = Result<void>;

inline std::unexpected<VexloError> fail(VexloError e) { return std::unexpected(std::move(e)); }

}  // namespace vexlo::core
