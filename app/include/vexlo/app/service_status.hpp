// The commands the page asks at every start whose services are stand-ins in
// this build (the model services, the duplicate finder, the folder search):
// each answers what its service reports while it is off, so a start shows no
// failure. The real services register their own handlers after these, which
// replace them.
#pragma once

#include <string>

#include "vexlo/app/standins.hpp"

namespace vexlo::app {

class CommandTable;

std::string analysis_status_json(const AnalysisStatus& s);
std::string people_status_json(const PeopleStatus& s);

void register_service_status(CommandTable& table);

}  // namespace vexlo::app
