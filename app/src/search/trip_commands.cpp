/*
 * Answers the commands about trips: listing them, tracing the route of one, suggesting a home and
 * naming a trip. The two that work from a home position check their numbers first and reach the
 * trip store only when all are in range. Times are plain Unix seconds, and the current time is
 * read here and passed down. Renaming goes through the database's undoable wrapper with a label
 * built from the new name.
 */
#include "vexlo/app/search/trip_commands.hpp"

#include <chrono>
#include <string>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/argument_range.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/trips/trip_store.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace vexlo::app {

namespace {

// Unix seconds, 0 when the clock reads before 1970.
std::int64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Home on the globe, and the distance from it that counts as away.
core::Status check_home(double lat, double lon, double radius_km) {
    // The checks stop at the first failure, so a caller with several bad values hears of the
    // latitude first, then the longitude, then the radius.
    if (auto st = within_range(lat, -90.0, 90.0, "The home latitude must be between -90 and 90 degrees."); !st)
        return st;
    if (auto st = within_range(lon, -180.0, 180.0, "The home longitude must be between -180 and 180 degrees."); !st)
        return st;
    return within_range(radius_km, 1.0, 5000.0, "The distance from home must be between 1 and 5000 km.");
}

}  // namespace

void register_trip_commands(CommandTable& t) {
    using commands::search::In;
    t.on([](const In<"list_trips">& in) -> core::Result<std::vector<index::Trip>> {
        if (auto st = check_home(in.get<"homeLat">(), in.get<"homeLon">(), in.get<"radiusKm">()); !st)
            return core::fail(st.error());
        // The type is spelled out so that the plain int literals 0 and 365 are taken as the
        // unsigned type of the argument.
        if (auto st = within_range<std::uint32_t>(in.get<"minNights">(), 0, 365,
                                                  "The fewest nights away must be between 0 and 365.");
            !st)
            return core::fail(st.error());
        const index::TripSettings settings{in.get<"homeLat">(), in.get<"homeLon">(), in.get<"radiusKm">(),
                                           in.get<"minNights">()};
        return index::TripStore(in.state().db).trips(settings, now_seconds());
    });
    t.on([](const In<"trip_route">& in) -> core::Result<index::Route> {
        // The same home check as for list_trips, so a home and radius accepted there are accepted
        // here too. The stop distance has a range of its own.
        if (auto st = check_home(in.get<"homeLat">(), in.get<"homeLon">(), in.get<"radiusKm">()); !st)
            return core::fail(st.error());
        if (auto st = within_range(in.get<"stopKm">(), 1.0, 500.0, "The stop distance must be between 1 and 500 km.");
            !st)
            return core::fail(st.error());
        return index::TripStore(in.state().db)
            .trip_route(in.get<"since">(), in.get<"until">(), in.get<"homeLat">(), in.get<"homeLon">(),
                        in.get<"radiusKm">(), in.get<"stopKm">());
    });
    t.on([](const In<"suggest_home">& in) { return index::suggest_home(in.state().db, now_seconds()); });
    t.on([](const In<"rename_trip">& in) {
        const index::Db& db = in.state().db;
        // The trimmed copy serves the label, and rename_trip receives the name as it was given. A
        // name of only white space therefore gets the label for clearing.
        const std::string name(core::trim_white_space(in.get<"name">()));
        const std::string label = name.empty() ? "Cleared a trip's name" : "Named a trip " + name;
        // The rename runs inside the callback, and its result is passed back through undoable as
        // the command's answer.
        return db.undoable(label, false, [&] {
            return index::TripStore(db).rename_trip(in.get<"since">(), in.get<"until">(), in.get<"name">());
        });
    });
}

}  // namespace vexlo::app
