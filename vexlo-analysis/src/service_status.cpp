/*
 * Words the messages about models that cannot be used, and keeps the two analysis switches in the
 * library's settings. The switches are stored as "1" or "0", tags and faces under a key of their
 * own. store_analysis_options hands both over in one call, while read_analysis_options reads them
 * one after the other.
 */
#include "vexlo/analysis/service_status.hpp"

#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::analysis {

namespace {

constexpr const char* kTagsKey = "analysis.tags";
constexpr const char* kFacesKey = "analysis.faces";

bool switched_on(const index::Db& db, const char* key) {
    // A setting that is missing, cannot be read or holds other text than "0" counts as on.
    auto value = index::SettingStore(db).get_setting(key);
    return !(value && *value && **value == "0");
}

}  // namespace

std::string trouble_text(ModelTrouble trouble, std::string_view uses) {
    const std::string u(uses);
    switch (trouble) {
        case ModelTrouble::Offline:
            return "No network connection: Vexlo downloads the models for " + u + " once it is online.";
        case ModelTrouble::Server:
            return "Vexlo could not download the models for " + u + ": the download server did not send them.";
        case ModelTrouble::Damaged: return "The models for " + u + " arrived damaged and were not used.";
        case ModelTrouble::Disk: return "Vexlo could not save the models for " + u + ". Check that the disk has room.";
        // Load leaves the switch for the general text below, which also serves a value outside the
        // enum.
        case ModelTrouble::Load: break;
    }
    return "The models for " + u + " could not be started.";
}

std::string failing_text(std::string_view uses) {
    return "The models for " + std::string(uses) + " keep failing, so Vexlo goes on without them for now.";
}

AnalysisOptions read_analysis_options(const index::Db& db) {
    return AnalysisOptions{switched_on(db, kTagsKey), switched_on(db, kFacesKey)};
}

core::Status store_analysis_options(const index::Db& db, const AnalysisOptions& options) {
    return index::SettingStore(db).set_settings(
        {{kTagsKey, options.tags ? "1" : "0"}, {kFacesKey, options.faces ? "1" : "0"}});
}

}  // namespace vexlo::analysis
