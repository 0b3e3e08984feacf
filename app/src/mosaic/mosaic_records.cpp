// The mosaic's records as the page sends and receives them.
#include "vexlo/app/mosaic/mosaic.hpp"

namespace vexlo::app::mosaic {

namespace json = core::json;

core::Status read_json(const json::Value& v, SourceArg& out) {
    SourceArg r;
    auto st = json::read_record(v, "struct SourceArg",
                                {json::field("which", r.which), json::field("tag", r.tag), json::field("order", r.order),
                                 json::field("folder_id", r.folder_id), json::field("kind", r.kind),
                                 json::field("bounds", r.bounds), json::field("max_id", r.max_id),
                                 json::field("since", r.since), json::field("until", r.until),
                                 json::field("search", r.search)},
                                json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(r);
    return {};
}

core::Status read_json(const json::Value& v, DraftArgs& out) {
    DraftArgs r;
    auto st = json::read_record(
        v, "struct DraftArgs",
        {json::field("source", r.source), json::field("target", r.target), json::field("focus_x", r.focus_x),
         json::field("focus_y", r.focus_y), json::field("zoom", r.zoom), json::field("paper_w_mm", r.paper_w_mm),
         json::field("paper_h_mm", r.paper_h_mm), json::field("dpi", r.dpi), json::field("tile_mm", r.tile_mm),
         json::field("gap", r.gap), json::field("blend", r.blend)},
        json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(r);
    return {};
}

core::Status read_json(const json::Value& v, BuiltInfo& out) {
    BuiltInfo r;
    auto st = json::read_record(v, "struct BuiltInfo",
                                {json::field("key", r.key), json::field("width", r.width),
                                 json::field("height", r.height), json::field("dpi", r.dpi),
                                 json::field("levels", r.levels), json::defaulted("built_at", r.built_at),
                                 json::defaulted("cols", r.cols), json::defaulted("rows", r.rows)},
                                json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(r);
    return {};
}

void write_json(json::Writer& w, const IndexSummary& v) {
    w.begin_object();
    w.field("candidates", v.candidates);
    w.field("skipped", v.skipped);
    w.end_object();
}

void write_json(json::Writer& w, const Status& v) {
    w.begin_object();
    w.field("phase", v.phase);
    w.field("done", v.done);
    w.field("total", v.total);
    w.end_object();
}

void write_json(json::Writer& w, const Progress& v) {
    w.begin_object();
    w.field("done", v.done);
    w.field("total", v.total);
    w.end_object();
}

void write_json(json::Writer& w, const Preview& v) {
    w.begin_object();
    w.field("jpeg_base64", v.jpeg_base64);
    w.end_object();
}

void write_json(json::Writer& w, const DraftResult& v) {
    w.begin_object();
    w.field("jpeg_base64", v.jpeg_base64);
    w.field("cols", v.cols);
    w.field("rows", v.rows);
    w.field("tiles", v.tiles);
    w.field("photos", v.photos);
    w.field("skipped", v.skipped);
    w.field("gap_used", v.gap_used);
    w.field("key", v.key);
    w.end_object();
}

void write_json(json::Writer& w, const BuiltInfo& v) {
    w.begin_object();
    w.field("key", v.key);
    w.field("width", v.width);
    w.field("height", v.height);
    w.field("dpi", v.dpi);
    w.field("levels", v.levels);
    w.field("built_at", v.built_at);
    w.field("cols", v.cols);
    w.field("rows", v.rows);
    w.end_object();
}

}  // namespace vexlo::app::mosaic
