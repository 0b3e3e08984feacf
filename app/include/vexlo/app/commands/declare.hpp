// The vocabulary in which the IPC commands are declared: one row per command,
// a C++ type that names the command, says where it runs, lists its parameters
// in the order the dispatcher takes them and gives its reply type.
//
//     Command<"photos_among", Sync, List<core::Photo>,
//             State, Arg<"ids", List<Int>>, Arg<"photosOnly", Bool>, Arg<"limit", Uint>>
//
// Parameters: the managed objects State ("state", the AppState), Find
// ("find"), Job ("job") and Auto ("auto"); the handles AppHandle ("app") and
// Window ("window"); Raw (the call's raw body and headers); and JSON arguments,
// Arg<"key", T> (required) and Opt<"key", T> (may be missing or null). View and
// ViewNoOrder stand for the view-filter keys. T is the C++ type the argument is
// read as (json.hpp's strict reader). The reply type is what the handler returns (void: null).
//
// Every record or enum that a row names has its contract name in
// type_names.hpp. Rows are grouped into one CommandList per subsystem
// (commands/*.hpp); all.hpp joins them into the table.
// Pure compile-time declarations: nothing here runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo/app/shell/command_defs.hpp"
#include "vexlo/core/json.hpp"

namespace vexlo::core {
enum class MediaKind : std::uint8_t;
enum class SortOrder : std::uint8_t;
struct Bounds;
}  // namespace vexlo::core

namespace vexlo::app::commands {

// A text usable as a template argument: command names and argument keys.
template <std::size_t N>
struct Name {
    char text[N]{};
    consteval Name(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Name A, Name B>
inline constexpr bool same_name = A.view() == B.view();

// ---- value types ------------------------------------------------------------

using Int = std::int64_t;
using Uint = std::uint64_t;
using U8 = std::uint8_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using Float = double;
using Bool = bool;
using Text = std::string;
using Bytes = std::vector<std::uint8_t>;
template <class T>
using List = std::vector<T>;
template <class A, class B>
using Pair = std::pair<A, B>;
template <class T>
using Maybe = std::optional<T>;

// An event payload the back end writes by hand: only its contract name is
// declared (events.hpp); no command row takes or answers one.
template <Name N>
struct Pending {};

namespace detail_types {
template <class T>
struct IsPending : std::false_type {};
template <Name N>
struct IsPending<Pending<N>> : std::true_type {
    static constexpr std::string_view name = N.view();
};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
}  // namespace detail_types

// The contract name of a record or enum (type_names.hpp).
template <class T>
struct TypeName;

// What a row's handler is given (handler.hpp).
template <class C>
class CommandIn;

// ---- parameters --------------------------------------------------------------

template <ParamDef::Source S, Name K>
struct Managed {
    static constexpr ParamDef::Source source = S;
    static constexpr std::string_view key = K.view();
};

using State = Managed<ParamDef::Source::State, "state">;
using Find = Managed<ParamDef::Source::Find, "find">;
using Job = Managed<ParamDef::Source::Job, "job">;
using Auto = Managed<ParamDef::Source::Auto, "auto">;
using AppHandle = Managed<ParamDef::Source::App, "app">;
using Window = Managed<ParamDef::Source::Window, "window">;
using Raw = Managed<ParamDef::Source::Raw, "request">;

template <Name K, class T>
struct Arg {
    static constexpr ParamDef::Source source = ParamDef::Source::Json;
    static constexpr auto name = K;
    static constexpr std::string_view key = K.view();
    static constexpr bool optional = false;
    using type = T;
    using value_type = T;  // what the handler reads
};

template <Name K, class T>
struct Opt {
    static constexpr ParamDef::Source source = ParamDef::Source::Json;
    static constexpr auto name = K;
    static constexpr std::string_view key = K.view();
    static constexpr bool optional = true;
    using type = T;
    using value_type = std::optional<T>;
};

template <class... P>
struct Params {};

// The view-filter keys, in this order.
using View =
    Params<Opt<"order", core::SortOrder>, Opt<"folderId", Int>, Opt<"kind", core::MediaKind>,
           Opt<"bounds", core::Bounds>, Opt<"maxId", Int>, Opt<"since", Int>, Opt<"until", Int>, Opt<"search", Bool>>;
using ViewNoOrder = Params<Opt<"folderId", Int>, Opt<"kind", core::MediaKind>, Opt<"bounds", core::Bounds>,
                           Opt<"maxId", Int>, Opt<"since", Int>, Opt<"until", Int>, Opt<"search", Bool>>;

namespace detail {

template <class P>
struct Expand {
    using type = Params<P>;
};
template <class... P>
struct Expand<Params<P...>> {
    using type = Params<P...>;
};

template <class... L>
struct Concat;
template <>
struct Concat<> {
    using type = Params<>;
};
template <class... A>
struct Concat<Params<A...>> {
    using type = Params<A...>;
};
template <class... A, class... B, class... Rest>
struct Concat<Params<A...>, Params<B...>, Rest...> {
    using type = typename Concat<Params<A..., B...>, Rest...>::type;
};

template <class P>
inline constexpr bool is_json = P::source == ParamDef::Source::Json;

template <class L>
struct JsonOnly;
template <class... P>
struct JsonOnly<Params<P...>> {
    using type = typename Concat<std::conditional_t<is_json<P>, Params<P>, Params<>>...>::type;
};

constexpr bool is_command_name(std::string_view n) {
    if (n.empty()) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

template <class... P>
constexpr bool distinct_keys() {
    constexpr std::string_view keys[] = {std::string_view(), P::key...};
    for (std::size_t i = 1; i < std::size(keys); ++i)
        for (std::size_t j = i + 1; j < std::size(keys); ++j)
            if (keys[i] == keys[j]) return false;
    return true;
}
template <class L>
struct DistinctKeys;
template <class... P>
struct DistinctKeys<Params<P...>> {
    static constexpr bool value = distinct_keys<P...>();
};

}  // namespace detail

// ---- rows ------------------------------------------------------------------------

inline constexpr CommandKind Sync = CommandKind::Sync;
inline constexpr CommandKind Async = CommandKind::Async;
inline constexpr CommandKind AsyncWorker = CommandKind::AsyncWorker;  // a task that stays on its worker

template <Name N, CommandKind K, class R, class... P>
struct Command {
    static constexpr auto name = N;
    static constexpr CommandKind kind = K;
    using reply = R;
    using params = typename detail::Concat<typename detail::Expand<P>::type...>::type;
    using json_params = typename detail::JsonOnly<params>::type;

    static_assert(detail::is_command_name(N.view()), "command names are lower-case letters and underscores");
    static_assert(detail::DistinctKeys<params>::value, "a command takes each parameter once");
};

template <class... C>
struct CommandList {};

template <class... L>
struct JoinLists;
template <class... A>
struct JoinLists<CommandList<A...>> {
    using type = CommandList<A...>;
};
template <class... A, class... B, class... Rest>
struct JoinLists<CommandList<A...>, CommandList<B...>, Rest...> {
    using type = typename JoinLists<CommandList<A..., B...>, Rest...>::type;
};

namespace detail {
template <Name N, class... C>
constexpr std::size_t index_of_command() {
    constexpr bool hits[] = {false, same_name<C::name, N>...};
    for (std::size_t i = 1; i < std::size(hits); ++i)
        if (hits[i]) return i - 1;
    return sizeof...(C);
}
template <class L, Name N>
struct Named;
template <class... C, Name N>
struct Named<CommandList<C...>, N> {
    static constexpr std::size_t index = index_of_command<N, C...>();
    static_assert(index < sizeof...(C), "no command of this name is declared in the subsystem's list");
    using type = std::tuple_element_t<index, std::tuple<C...>>;
};
}  // namespace detail

// The row of list L named N; a name that is not declared there does not build.
template <class L, Name N>
using CommandNamed = typename detail::Named<L, N>::type;

// The position of the JSON argument K among C's JSON arguments.
namespace detail {
template <Name K, class... P>
constexpr std::size_t index_of_key() {
    constexpr bool hits[] = {false, same_name<P::name, K>...};
    for (std::size_t i = 1; i < std::size(hits); ++i)
        if (hits[i]) return i - 1;
    return sizeof...(P);
}
template <class L, Name K>
struct KeyIndex;
template <class... P, Name K>
struct KeyIndex<Params<P...>, K> {
    static constexpr std::size_t value = index_of_key<K, P...>();
    static constexpr bool found = value < sizeof...(P);
};
template <class L, ParamDef::Source S>
struct Takes;
template <class... P, ParamDef::Source S>
struct Takes<Params<P...>, S> {
    static constexpr bool value = ((P::source == S) || ...);
};
}  // namespace detail

template <class C, Name K>
inline constexpr bool has_arg = detail::KeyIndex<typename C::json_params, K>::found;

template <class C, ParamDef::Source S>
inline constexpr bool takes = detail::Takes<typename C::params, S>::value;

}  // namespace vexlo::app::commands
