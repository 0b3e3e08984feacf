// The rows of commands/all.hpp turned into data once.
#include "vexlo/app/shell/command_defs.hpp"

#include <set>
#include <string_view>

#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/commands/all.hpp"
#include "vexlo/app/shell/events.hpp"
#include "vexlo/app/slideshows/slideshow_commands.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/mail/email_commands.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/handoff_commands.hpp"
#include "vexlo/app/mail/mail_records.hpp"
#include "vexlo/app/creations/collage.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/creations/video_frame.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/folder_suggest.hpp"
#include "vexlo/app/scan/import_events.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/undo/undo_events.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/describe.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/geo/place.hpp"
#include "vexlo/image/edit.hpp"

namespace vexlo::app {

namespace {

using Tag = ValueType::Tag;

// Picks the contract type for a C++ type while compiling. Optionals, lists and pairs call it again
// for what they hold, so an optional list of strings becomes Optional of List of Text.
template <class T>
ValueType value_type_of() {
    using commands::detail_types::IsPending;
    if constexpr (std::is_void_v<T>) {
        // The order of the tests matters from here: bool, uint8_t and uint32_t are unsigned
        // integers as well, and would become Uint if the general test came first.
        return {Tag::Null};
    } else if constexpr (std::same_as<T, bool>) {
        return {Tag::Bool};
    } else if constexpr (std::same_as<T, std::uint8_t>) {
        return {Tag::U8};
    } else if constexpr (std::same_as<T, std::uint32_t>) {
        return {Tag::U32};
    } else if constexpr (std::integral<T> && std::is_unsigned_v<T>) {
        return {Tag::Uint};
    } else if constexpr (std::integral<T>) {
        return {Tag::Int};
    } else if constexpr (std::floating_point<T>) {
        return {Tag::Float};
    } else if constexpr (std::same_as<T, std::string>) {
        return {Tag::Text};
    } else if constexpr (core::json::detail::IsOptional<T>::value) {
        return {Tag::Optional, {}, {}, {value_type_of<typename T::value_type>()}};
    } else if constexpr (commands::detail_types::IsList<T>::value) {
        return {Tag::List, {}, {}, {value_type_of<typename T::value_type>()}};
    } else if constexpr (commands::detail_types::IsPair<T>::value) {
        return {Tag::Pair, {}, {}, {value_type_of<typename T::first_type>(), value_type_of<typename T::second_type>()}};
    } else if constexpr (IsPending<T>::value) {
        // A pending type brings its own name, and the last field marks the record as pending.
        return {Tag::Record, std::string(IsPending<T>::name), {}, {}, true};
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(core::WordEnum<T>, "an enum travels by its words: specialise EnumWords");
        ValueType t{Tag::Enum, std::string(commands::TypeName<T>::value)};
        // The words travel with the type, so a reader of the row can list the permitted values
        // without knowing the C++ enum.
        for (std::string_view w : core::EnumWords<T>::words) t.words.emplace_back(w);
        return t;
    } else {
        // Only a described record has a second name to compare; a mismatch stops the build.
        if constexpr (core::record::Described<T>)
            static_assert(core::record::description<T>().name == commands::TypeName<T>::value,
                          "a record's declared name is its name in the contract (type_names.hpp)");
        // A record is given by name alone. Its fields are not visited, so a record that contains
        // its own kind cannot make this recurse without end.
        return {Tag::Record, std::string(commands::TypeName<T>::value)};
    }
}

// Reads the value as T, drops the result and keeps the error. Each T gives a plain function with
// the same signature, which lets a ParamDef hold a check without knowing the type.
template <class T>
core::Status check_as(const core::json::Value& v) {
    auto r = core::json::read<T>(v);
    if (!r) return core::fail(std::move(r.error()));
    return {};
}

template <class P>
ParamDef param_def() {
    // Only JSON parameters have a value type, an optional flag and a check. For the other sources
    // the check is null, so look at the source before calling it.
    if constexpr (P::source == ParamDef::Source::Json)
        return {P::source, std::string(P::key), value_type_of<typename P::type>(), P::optional,
                &check_as<typename P::type>};
    else
        return {P::source, std::string(P::key), {}, false, nullptr};
}

template <class... P>
std::vector<ParamDef> param_defs(commands::Params<P...>) {
    // The braces keep the declared order, which take_params follows, so the error a caller sees is
    // that of the first failing parameter in the row.
    return {param_def<P>()...};
}

template <class C>
CommandDef command_def() {
    // The empty params object carries no data; it lets param_defs deduce the parameter types.
    return {std::string(C::name.view()), C::kind, param_defs(typename C::params{}), value_type_of<typename C::reply>()};
}

// Compares each name with those after it. Handlers are bound and found by name, so of two rows
// with one name a lookup could reach just one.
template <class... C>
constexpr bool distinct_names(commands::CommandList<C...>) {
    constexpr std::string_view names[] = {C::name.view()...};
    for (std::size_t i = 0; i < std::size(names); ++i)
        for (std::size_t j = i + 1; j < std::size(names); ++j)
            if (names[i] == names[j]) return false;
    return true;
}
static_assert(distinct_names(commands::all_commands{}), "two rows of the command table have one name");

template <class... C>
std::vector<CommandDef> command_defs_of(commands::CommandList<C...>) {
    // Rows keep the order of the list, and CommandTable uses that position as the row number.
    return {command_def<C>()...};
}

template <class... E>
std::vector<EventDef> event_defs_of(events::EventList<E...>) {
    return {EventDef{std::string(E::name.view()), E::from == events::From::Window,
                     value_type_of<typename E::payload>()}...};
}

}  // namespace

// Writes the type as short text, from the inside out: a list of pairs of text and int gives
// "[text, int][]", an optional u32 gives "u32?". A List or Optional needs one item and a Pair two,
// or at() throws.
std::string ValueType::describe() const {
    switch (tag) {
        case Tag::Null: return "null";
        case Tag::Int: return "int";
        case Tag::Uint: return "uint";
        case Tag::U8: return "u8";
        case Tag::U32: return "u32";
        case Tag::Float: return "float";
        case Tag::Bool: return "bool";
        case Tag::Text: return "text";
        case Tag::List: return items.at(0).describe() + "[]";
        case Tag::Pair: return "[" + items.at(0).describe() + ", " + items.at(1).describe() + "]";
        case Tag::Optional: return items.at(0).describe() + "?";
        case Tag::Record:
        case Tag::Enum: return name;
    }
    return "?";
}

// These four sources are the ones take_params looks up in the managed state, where they can be
// absent while the app starts. A new source fetched from there belongs in this test too.
bool CommandDef::needs_managed_state() const {
    for (const auto& p : params)
        if (p.source == ParamDef::Source::State || p.source == ParamDef::Source::Find ||
            p.source == ParamDef::Source::Job || p.source == ParamDef::Source::Auto)
            return true;
    return false;
}

// For a row without such a parameter, take_params never parses the payload.
bool CommandDef::has_json_params() const {
    for (const auto& p : params)
        if (p.source == ParamDef::Source::Json) return true;
    return false;
}

// Built on the first call, once even if several threads arrive together, and kept until the
// program ends, so the span stays valid for its holders.
std::span<const CommandDef> command_defs() {
    static const std::vector<CommandDef> defs = command_defs_of(commands::all_commands{});
    return defs;
}

std::span<const EventDef> event_defs() {
    static const std::vector<EventDef> defs = event_defs_of(events::all_events{});
    return defs;
}

}  // namespace vexlo::app
