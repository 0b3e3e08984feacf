// What a scan job asks of the analysis side: hand files over, forget them,
// and wake the model services when a job ends.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::app {

struct AppState;

namespace intake {

void enqueue(const AppState& state, std::vector<index::scanner::Candidate> candidates);
void clear(const AppState& state);
void forget_folder(const AppState& state, std::int64_t folder_id);
void wake_services(const AppState& state);
// True while the pipeline still stores files that scans handed over.
bool reading(const AppState& state);
// How many of those files are not stored yet.
std::uint64_t waiting(const AppState& state);
// The library folders whose files wait in the intake.
std::vector<std::int64_t> folders_waiting(const AppState& state);

}  // namespace intake
}  // namespace vexlo::app
