#include "vexlo/app/search/place_commands.hpp"

#include <cstdio>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/geo/service.hpp"

namespace vexlo::app {

void register_place_commands(CommandTable& t) {
    using commands::search::In;
    // Answered on the blocking pool: the lookup may wait for its turn at the geocoder.
    t.on([](const In<"place_for">& in) -> core::Result<std::optional<geo::Place>> {
        const auto& places = in.state().places;
        if (!places) return core::fail(core::VexloError::io("the place service is not running"));
        const double lat = in.get<"lat">(), lon = in.get<"lon">();
        const std::string& lang = in.get<"lang">();
        auto found = in.get<"background">().value_or(false) ? places->place_for_background(lang, lat, lon)
                                                            : places->place_for(lang, lat, lon);
        if (!found) {
            if (found.error().kind() != geo::GeoError::Kind::Network)
                return core::fail(core::VexloError::invalid(found.error().log_form()));
            // The client's own words are for the log; the page gets a sentence.
            std::fprintf(stderr, "[places] cannot name %.5f, %.5f: %s\n", lat, lon, found.error().log_form().c_str());
            return core::fail(core::VexloError::invalid("Vexlo can't reach the map service to name this place."));
        }
        return std::move(*found);
    });
}

}  // namespace vexlo::app
