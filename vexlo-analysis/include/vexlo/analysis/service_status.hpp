// What the two model services report: the status records the interface
// shows ("analysis-status", "people-status" and the replies of
// analysis_status and people_status), and the user's two analysis switches,
// stored as the settings "analysis.tags" and "analysis.faces" ("1" or "0").
// Plain values: copy them between threads freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/describe.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::analysis {

// models: "off", "missing", "downloading", "ready" or "error". The error is a
// sentence for the user (the failure's own text goes to the log); offline
// says that the models wait for a network connection.
struct AnalysisStatus {
    std::string models = "off";
    std::uint64_t model_done = 0;
    std::uint64_t model_total = 0;
    std::int64_t done = 0;   // photos with a result of the current model
    std::int64_t total = 0;  // photos counted for analysis, plus those waiting in the intake
    bool paused = false;
    std::optional<std::string> error;
    bool offline = false;
    bool operator==(const AnalysisStatus&) const = default;
};
VEXLO_RECORD(AnalysisStatus, "AnalysisStatus", models, model_done, model_total, done, total, paused, error, offline)

struct PeopleStatus {
    std::string models = "off";
    std::uint64_t model_done = 0;
    std::uint64_t model_total = 0;
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool paused = false;
    std::int64_t rev = 0;  // the people revision counter
    std::optional<std::string> error;
    bool offline = false;
    bool operator==(const PeopleStatus&) const = default;
};
VEXLO_RECORD(PeopleStatus, "PeopleStatus", models, model_done, model_total, done, total, paused, rev, error, offline)

struct AnalysisOptions {
    bool tags = true;   // the image-text model: search vectors, tags, the artwork check
    bool faces = true;  // the face models
    bool operator==(const AnalysisOptions&) const = default;
};
VEXLO_RECORD(AnalysisOptions, "AnalysisOptions", tags, faces)

// The sentence for a model set that could not be made ready, and for models
// that load but keep failing; `uses` names what the set is for ("search and
// Auto tags", "finding faces").
std::string trouble_text(ModelTrouble trouble, std::string_view uses);
std::string failing_text(std::string_view uses);

// Each switch is on unless its stored text is exactly "0"; a missing setting
// or a failed read counts as on.
AnalysisOptions read_analysis_options(const index::Db& db);
// Both settings in one transaction: a failure changes neither.
core::Status store_analysis_options(const index::Db& db, const AnalysisOptions& options);

}  // namespace vexlo::analysis
