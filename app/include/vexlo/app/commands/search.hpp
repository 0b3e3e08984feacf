// Rows of search, the assistant, places and trips.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"
#include "vexlo/app/search/find_records.hpp"

namespace vexlo::index {
// Declared here because type_names.hpp does not know these two. A declaration is enough to name
// them in a row, but the source that answers list_trips or trip_route needs the full definitions,
// since to_reply writes the value as JSON.
struct Trip;
struct Route;
}  // namespace vexlo::index

namespace vexlo::app::commands {

// The records only these rows name.
template <>
struct TypeName<index::Trip> {
    // The name is given for the record alone; list_trips wraps it in List, so the list type needs
    // no entry of its own here.
    static constexpr std::string_view value = "Trip";
};
// These specialisations stand before search_commands because a specialisation must be declared
// before the first use that would instantiate the template. Each type may have one only: repeating
// an entry in type_names.hpp, which this header includes, would not compile.
template <>
struct TypeName<index::Route> {
    static constexpr std::string_view value = "Route";
};
// The find records need no declaration above, as find_records.hpp brings them in. FindPlan is the
// one that travels from the page to the program: find_prepare and find_run both take it as "plan",
// so it has to be readable from JSON, while the other records named here are replies and are
// written.
template <>
struct TypeName<find::FindPlan> {
    static constexpr std::string_view value = "FindPlan";
};
template <>
struct TypeName<find::FindPrep> {
    static constexpr std::string_view value = "FindPrep";
};
template <>
struct TypeName<find::FindResult> {
    static constexpr std::string_view value = "FindResult";
};
template <>
struct TypeName<find::PersonMatch> {
    static constexpr std::string_view value = "PersonMatch";
};
// Not the same record as geo::Place: find_places answers a list of these, while place_for answers
// at most one geo::Place, whose name comes from type_names.hpp.
template <>
struct TypeName<find::PlaceOption> {
    static constexpr std::string_view value = "PlaceOption";
};

using search_commands = CommandList<
    Command<"ask_feedback", Async, ask::Answer, Arg<"installId", Text>, Arg<"body", Text>>,
    Command<"ask_vexlo", Async, ask::Answer, AppHandle, Arg<"installId", Text>, Arg<"body", Text>>,
    Command<"find_cancel", Sync, void, Job>,
    Command<"find_more", Sync, Uint, State, Job, Arg<"run", U64>, Arg<"count", Uint>>,
    Command<"find_people", Sync, List<find::PersonMatch>, State, Arg<"names", List<Text>>, Opt<"exact", Bool>>,
    Command<"find_places", Async, List<find::PlaceOption>, State, Find, Arg<"query", Text>, Arg<"lang", Text>>,
    Command<"find_prepare", Async, find::FindPrep, State, Find, Job, Arg<"plan", find::FindPlan>>,
    Command<"find_run", Async, find::FindResult, AppHandle, State, Find, Job, Arg<"plan", find::FindPlan>,
            Opt<"limit", Uint>>,
    Command<"find_show", Sync, Uint, State, Job, Arg<"run", U64>>,
    Command<"list_trips", Sync, List<index::Trip>, State, Arg<"homeLat", Float>, Arg<"homeLon", Float>,
            Arg<"radiusKm", Float>, Arg<"minNights", U32>>,
    Command<"place_for", Async, Maybe<geo::Place>, State, Arg<"lat", Float>, Arg<"lon", Float>,
            Arg<"lang", Text>, Opt<"background", Bool>>,
    Command<"rename_trip", Sync, void, State, Arg<"since", Int>, Arg<"until", Int>, Arg<"name", Text>>,
    Command<"search_photos", Async, Uint, State, Arg<"text", Text>>,
    Command<"suggest_home", Sync, Maybe<Pair<Float, Float>>, State>,
    Command<"trip_route", Sync, index::Route, State, Arg<"since", Int>, Arg<"until", Int>, Arg<"homeLat", Float>,
            Arg<"homeLon", Float>, Arg<"radiusKm", Float>, Arg<"stopKm", Float>>>;

namespace search {
// What a search handler can reach follows its row item by item. In<"find_run"> has state(), find()
// and job(); In<"find_show"> has state() and job(), but find() does not build there;
// In<"ask_vexlo"> has no state(), since its row lists only AppHandle and two texts. To use another
// managed object in a handler, add its item to the row first.
template <Name N>
using In = CommandIn<CommandNamed<search_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
