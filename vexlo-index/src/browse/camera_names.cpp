#include "vexlo/index/browse/camera_names.hpp"

#include "storage/shared_queries.hpp"
#include "vexlo/core/camera.hpp"

namespace vexlo::index {

core::Status sync_camera_names(sql::Connection& conn) {
    std::vector<std::string> raw;
    {
        // Source-folder rows (hidden 2 and 3) are not part of the library yet.
        // The distinct texts come from the camera index, one step each, so that
        // a library of few cameras costs few look-ups however many rows it has.
        auto st = conn.cached(
            "WITH RECURSIVE cams(c) AS (SELECT (SELECT MIN(camera) FROM photos WHERE camera > '') UNION ALL "
            "SELECT (SELECT MIN(camera) FROM photos WHERE camera > cams.c) FROM cams WHERE cams.c IS NOT NULL) "
            "SELECT c FROM cams WHERE c IS NOT NULL AND EXISTS (SELECT 1 FROM photos WHERE camera = cams.c AND "
            "hidden < 2)");
        if (!st) return core::fail(st.error());
        if (auto s = each_row(*st, [&] { raw.push_back(st->text(0)); }); !s) return s;
    }
    if (auto s = run(conn, "DELETE FROM camera_norm"); !s) return s;
    auto ins = conn.cached("INSERT OR REPLACE INTO camera_norm(raw, name, vendor) VALUES (?1, ?2, ?3)");
    if (!ins) return core::fail(ins.error());
    for (const auto& text : raw) {
        const std::string name = core::normalize_camera(text);
        if (name.empty()) continue;
        const std::string vendor(core::camera_vendor(name).value_or(""));
        if (auto b = ins->bind_many(text, name, vendor); !b) return b;
        if (auto s = ins->run(); !s) return s;
        ins->reset();
    }
    return {};
}

}  // namespace vexlo::index
