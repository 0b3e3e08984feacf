// The mosaic's records as the page sends and receives them.
#include "vexlo/app/mosaic/mosaic.hpp"

namespace vexlo::app::mosaic {

namespace json = core::json;

void write_json(json::Writer& w, const Progress& v) {
    w.begin_object();
    w.field("done", v.done);
    w.field("total", v.total);
    w.end_object();
}

}  // namespace vexlo::app::mosaic
