// PeopleService: owns the face models (set "yunet2023mar-sface2021dec-1"). As
// a ReportingService it checks or downloads the set and loads the models on a
// set-up thread of its own, hands them to the analysis pipeline while the user
// has faces switched on, and reports its status with the people revision
// counter (also when asked, `announce`, after a regrouping). Grouping faces
// into people is not done here: the pipeline regroups, and the people
// commands announce what they changed.
//
// Thread safety: as ReportingService; every member may be called from any thread.
#pragma once

#include <memory>

#include "vexlo/analysis/reporting_service.hpp"

namespace vexlo::analysis {

class PeopleService : public ReportingService<FaceEngine, PeopleStatus> {
public:
    // Made "missing" when enabled, else "off"; registers its reporter with
    // the pipeline; then begin().
    static std::shared_ptr<PeopleService> start_with(Config config, bool enabled) {
        return started(std::make_shared<PeopleService>(std::move(config), enabled));
    }

    // The loaded models, if any.
    std::shared_ptr<const FaceEngine> engine() const { return model(); }

    PeopleService(Config config, bool enabled) : ReportingService(std::move(config), enabled) {}
};

}  // namespace vexlo::analysis
