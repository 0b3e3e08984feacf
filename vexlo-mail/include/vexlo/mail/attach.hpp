// One attachment per library item: photos shrunk to JPEG at the chosen size
// or sent as they are, videos always as they are. Reads the item's file.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/mail/message.hpp"

namespace vexlo::core {
struct Photo;
namespace json {
class Value;
}
}  // namespace vexlo::core

namespace vexlo::mail {

enum class SizeChoice : std::uint8_t { Small = 0, Medium = 1, Original = 2 };

// The MIME type of a file sent as it is, by its extension.
std::string_view mime_type_of(std::string_view path);

// `file` is where the item is read: beneath its library folder.
core::Result<Attachment> prepare_attachment(const core::Photo& item, const core::LibraryPath& file, SizeChoice size,
                                            std::set<std::string>& used);

}  // namespace vexlo::mail

namespace vexlo::core {
template <>
struct EnumWords<vexlo::mail::SizeChoice> {
    static constexpr std::array<std::string_view, 3> words{"small", "medium", "original"};
};
}  // namespace vexlo::core
