#include "vexlo/analysis/service_status.hpp"

#include "vexlo/index/storage/db.hpp"

namespace vexlo::analysis {

namespace {

constexpr const char* kTagsKey = "analysis.tags";
constexpr const char* kFacesKey = "analysis.faces";

template <class Status>
void write_model_part(core::json::Writer& w, const Status& s) {
    w.field("models", s.models);
    w.field("model_done", s.model_done);
    w.field("model_total", s.model_total);
    w.field("done", s.done);
    w.field("total", s.total);
    w.field("paused", s.paused);
}

bool switched_on(const index::Db& db, const char* key) {
    auto value = db.get_setting(key);
    return !(value && *value && **value == "0");
}

}  // namespace

void write_json(core::json::Writer& w, const AnalysisStatus& s) {
    w.begin_object();
    write_model_part(w, s);
    w.field("error", s.error);
    w.end_object();
}

void write_json(core::json::Writer& w, const PeopleStatus& s) {
    w.begin_object();
    write_model_part(w, s);
    w.field("rev", s.rev);
    w.field("error", s.error);
    w.end_object();
}

void write_json(core::json::Writer& w, const AnalysisOptions& o) {
    w.begin_object();
    w.field("tags", o.tags);
    w.field("faces", o.faces);
    w.end_object();
}

AnalysisOptions read_analysis_options(const index::Db& db) {
    return AnalysisOptions{switched_on(db, kTagsKey), switched_on(db, kFacesKey)};
}

core::Status store_analysis_options(const index::Db& db, const AnalysisOptions& options) {
    return db.set_settings({{kTagsKey, options.tags ? "1" : "0"}, {kFacesKey, options.faces ? "1" : "0"}});
}

}  // namespace vexlo::analysis
