#include "vexlo/app/library_commands.hpp"

#include <cstdio>
#include <exception>

#include "library_common.hpp"
#include "vexlo/app/app.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

namespace library {

namespace {
bool is_view_key(std::string_view key) {
    for (std::string_view k : {"order", "folderId", "kind", "bounds", "maxId", "since", "until", "search"})
        if (k == key) return true;
    return false;
}

template <class T>
std::optional<T> read_opt(const Args& a, std::string_view key) {
    const core::json::Value* v = a.value(key);
    if (!v) return std::nullopt;
    auto r = core::json::read<T>(*v);
    if (!r) return std::nullopt;
    return *r;
}
}  // namespace

index::ViewFilter view_filter(const Invocation& inv) {
    index::ViewFilter f;
    const Args& a = inv.args;
    for (const ParamDef& p : inv.def.params) {
        if (p.source != ParamDef::Source::Json || !is_view_key(p.key)) continue;
        if (p.key == "order") f.order = read_opt<core::SortOrder>(a, p.key).value_or(core::SortOrder::Newest);
        else if (p.key == "folderId") f.folder_id = a.opt_i64(p.key);
        else if (p.key == "kind") f.kind = read_opt<core::MediaKind>(a, p.key);
        else if (p.key == "bounds") f.bounds = read_opt<core::Bounds>(a, p.key);
        else if (p.key == "maxId") f.max_id = a.opt_i64(p.key);
        else if (p.key == "since") f.since = a.opt_i64(p.key);
        else if (p.key == "until") f.until = a.opt_i64(p.key);
        else if (p.key == "search") f.search = a.opt_bool(p.key).value_or(false);
    }
    return f;
}

std::string counted(std::size_t n, std::string_view noun) {
    if (n == 1) return "1 " + std::string(noun);
    return std::to_string(n) + " " + std::string(noun) + "s";
}

index::Db& db_of(const Invocation& inv) { return inv.state->db; }

Handler db_failure_on_throw(Handler body) {
    return [body = std::move(body)](Invocation& inv) -> Reply {
        try {
            return body(inv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[shell] command %s failed: %s\n", inv.def.name.c_str(), e.what());
            return Reply::failure(core::VexloError::db(e.what()));
        } catch (...) {
            std::fprintf(stderr, "[shell] command %s failed\n", inv.def.name.c_str());
            return Reply::failure(core::VexloError::db("the command's task failed"));
        }
    };
}

}  // namespace library

void register_library_commands(CommandTable& t) {
    library::register_browse_commands(t);
    library::register_date_commands(t);
    library::register_switch_commands(t);
    library::register_privacy_commands(t);
    library::register_pick_commands(t);
    library::register_tag_commands(t);
    library::register_undo_commands(t);
    library::register_facet_commands(t);
}

}  // namespace vexlo::app
