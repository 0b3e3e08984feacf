#include "types_ts.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "library/library_common.hpp"
#include "vexlo/analysis/service_status.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/app/cloud/graph_links.hpp"
#include "vexlo/app/commands/all.hpp"
#include "vexlo/app/creations/video_frame.hpp"
#include "vexlo/app/duplicates/duplicate_commands.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/scan/import_commands.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/search/find_records.hpp"
#include "vexlo/app/shell/app_commands.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "vexlo/index/scan/suggest.hpp"
#include "vexlo/index/sync/privacy.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/trips/trips.hpp"
#include "vexlo/app/commands/type_names.hpp"
#include "vexlo/app/creations/collage.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/handoff_commands.hpp"
#include "vexlo/app/mail/email_commands.hpp"
#include "vexlo/app/mail/mail_records.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/shell/events.hpp"
#include "vexlo/app/slideshows/slideshow_commands.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/slideshows/slideshow_revert.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/image/edit.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/core/describe.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/geo/place.hpp"

namespace vexlo::contract {

namespace {

namespace cmd = app::commands;
using core::record::description;

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};

std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Interfaces by name; enums by name with their words.
struct Out {
    std::map<std::string, std::string> records;
    std::map<std::string, std::string> enums;
    std::map<std::string, std::string> owners;  // page name -> C++ type
    std::set<std::string> by_hand;              // named inside the interfaces, kept in records-by-hand.ts
    int depth = 0;                              // inside an interface
    bool sent = false;                          // walking the arguments: records the page only sends
};

template <class T>
std::string ts(Out& out);

template <class R>
void field_lines(Out& out, std::string& body) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using F = std::remove_cvref_t<decltype(f)>;
                    if constexpr (core::record::detail::IsFlat<F>::value) {
                        field_lines<typename F::value_type>(out, body);
                    } else {
                        // A record the page only sends may leave out what the reader lets go missing.
                        constexpr bool may_miss = core::json::detail::IsOptional<typename F::value_type>::value;
                        const bool left_out =
                            out.sent && (may_miss || f.defaulted || description<R>().options.defaulted);
                        body += "  " + std::string(f.key) + (left_out ? "?: " : ": ") +
                                ts<typename F::value_type>(out) + ";\n";
                    }
                }(),
                ...);
        },
        core::record::description<R>().fields);
}

template <class R>
void record(Out& out) {
    constexpr auto d = core::record::description<R>();
    const std::string name(d.name);
    const std::string cpp = typeid(R).name();
    if (auto [at, fresh] = out.owners.emplace(name, cpp); !fresh) {
        if (at->second != cpp) throw std::runtime_error("two records are named " + name + " on the page");
        return;
    }
    std::string body = "export interface " + name + " {\n";
    ++out.depth;
    field_lines<R>(out, body);
    --out.depth;
    body += "}\n";
    out.records[name] = std::move(body);
}

template <class T>
std::string ts(Out& out) {
    if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullopt_t>) {
        return "null";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view> ||
                         std::is_same_v<T, std::filesystem::path>) {
        return "string";
    } else if constexpr (core::json::detail::IsOptional<T>::value) {
        return ts<typename T::value_type>(out) + " | null";
    } else if constexpr (cmd::detail_types::IsList<T>::value) {
        std::string item = ts<typename T::value_type>(out);
        if (item.find(" | ") != std::string::npos) item = "(" + item + ")";
        return item + "[]";
    } else if constexpr (IsTuple<T>::value) {
        std::string parts;
        std::apply(
            [&](const auto&... p) {
                ((parts += (parts.empty() ? "" : ", ") + ts<std::remove_cvref_t<decltype(p)>>(out)), ...);
            },
            T{});
        return "[" + parts + "]";
    } else if constexpr (std::is_enum_v<T>) {
        static_assert(core::WordEnum<T>, "an enum travels by its words: specialise EnumWords");
        std::string words;
        for (std::string_view w : core::EnumWords<T>::words) words += (words.empty() ? "" : " | ") + single_quoted(w);
        if constexpr (requires { cmd::TypeName<T>::value; }) {
            out.enums[std::string(cmd::TypeName<T>::value)] = words;
            return std::string(cmd::TypeName<T>::value);
        } else {
            return words;
        }
    } else if constexpr (core::record::Described<T>) {
        record<T>(out);
        return std::string(core::record::description<T>().name);
    } else if constexpr (std::is_same_v<T, core::json::Value>) {
        return "unknown";
    } else if constexpr (cmd::detail_types::IsPending<T>::value) {
        return std::string(cmd::detail_types::IsPending<T>::name);
    } else {
        // A record still written by hand: records-by-hand.ts names it.
        static_assert(
            requires { cmd::TypeName<T>::value; },
            "a record the page receives is declared with VEXLO_RECORD or has a contract name");
        if (out.depth > 0) out.by_hand.insert(std::string(cmd::TypeName<T>::value));
        return std::string(cmd::TypeName<T>::value);
    }
}

template <class... P>
void params(Out& out, cmd::Params<P...>) {
    (ts<typename P::type>(out), ...);
}

template <class... C>
void replies(Out& out, cmd::CommandList<C...>) {
    (ts<typename C::reply>(out), ...);
}

template <class... C>
void arguments(Out& out, cmd::CommandList<C...>) {
    (params(out, typename C::json_params{}), ...);
}

template <class... E>
void events(Out& out, app::events::EventList<E...>) {
    (ts<typename E::payload>(out), ...);
}

}  // namespace

std::string types_ts() {
    Out out;
    // What the back end writes first: a record it writes keeps every key required.
    replies(out, cmd::all_commands{});
    events(out, app::events::all_events{});
    out.sent = true;
    arguments(out, cmd::all_commands{});

    std::ostringstream text;
    text << "// The shapes of the records that commands and events carry (snake_case keys,\n"
            "// as the back end writes them). Written by vexlo-contract from the back end's\n"
            "// record declarations (VEXLO_RECORD beside each struct): do not edit. After\n"
            "// changing a declaration run\n"
            "//   cmake --build build --target ui-contract\n"
            "// (the test app.ui_contract fails while this file is out of date). The\n"
            "// records not declared yet are written by hand in records-by-hand.ts.\n\n";
    if (!out.by_hand.empty()) {
        text << "import type {\n";
        for (const auto& n : out.by_hand) text << "  " << n << ",\n";
        text << "} from './records-by-hand';\n\n";
    }
    text << "export * from './records-by-hand';\n\n";
    text << "// Enumerations travel as their words.\n";
    for (const auto& [name, words] : out.enums) text << "export type " << name << " = " << words << ";\n";
    for (const auto& [name, body] : out.records) text << "\n" << body;
    return text.str();
}

}  // namespace vexlo::contract
