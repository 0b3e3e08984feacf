// The commands the page asks at every start whose services are stand-ins in
// this build (the face models, the duplicate finder, the folder search), the
// analysis switches and the search model's status:
// each answers what its service reports while it is off, so a start shows no
// failure. The real services register their own handlers after these, which
// replace them.
#pragma once

#include <string>

#include "vexlo/app/standins.hpp"

namespace vexlo::app {

class CommandTable;
struct AppState;

// The search-model service's status: its state, the library's counts of the
// model's version and the files waiting in the pipeline.
std::string analysis_status_json(const AppState& state);

std::string people_status_json(const PeopleStatus& s);

void register_service_status(CommandTable& table);

}  // namespace vexlo::app
