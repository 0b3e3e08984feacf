#include "vexlo/app/search/trip_commands.hpp"

#include <chrono>
#include <string>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace vexlo::app {

namespace {

// Unix seconds, 0 when the clock reads before 1970.
std::int64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

void register_trip_commands(CommandTable& t) {
    using commands::search::In;
    t.on([](const In<"list_trips">& in) {
        const index::TripSettings settings{in.get<"homeLat">(), in.get<"homeLon">(), in.get<"radiusKm">(),
                                           in.get<"minNights">()};
        return in.state().db.trips(settings, now_seconds());
    });
    t.on([](const In<"trip_route">& in) {
        return in.state().db.trip_route(in.get<"since">(), in.get<"until">(), in.get<"homeLat">(), in.get<"homeLon">(),
                                        in.get<"radiusKm">(), in.get<"stopKm">());
    });
    t.on([](const In<"suggest_home">& in) { return index::suggest_home(in.state().db, now_seconds()); });
    t.on([](const In<"rename_trip">& in) {
        const index::Db& db = in.state().db;
        const std::string name(core::trim_white_space(in.get<"name">()));
        const std::string label = name.empty() ? "Cleared a trip's name" : "Named a trip " + name;
        return db.undoable(label, false,
                           [&] { return db.rename_trip(in.get<"since">(), in.get<"until">(), in.get<"name">()); });
    });
}

}  // namespace vexlo::app
