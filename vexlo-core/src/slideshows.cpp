#include "vexlo/core/slideshows.hpp"

#include "vexlo/core/json.hpp"

namespace vexlo::core {

Status read_json(const json::Value& v, LiveFilter& out) {
    LiveFilter f;
    auto st = json::read_record(v, "struct LiveFilter",
                                {json::defaulted("folder_id", f.folder_id), json::defaulted("kind", f.kind),
                                 json::defaulted("bounds", f.bounds), json::defaulted("since", f.since),
                                 json::defaulted("until", f.until), json::defaulted("tag", f.tag),
                                 json::defaulted("person", f.person), json::defaulted("camera", f.camera),
                                 json::defaulted("utag", f.utag), json::defaulted("label", f.label),
                                 json::defaulted("recent_days", f.recent_days),
                                 json::defaulted("set_name", f.set_name)},
                                json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(f);
    return {};
}

Status read_json(const json::Value& v, Slideshow& out) {
    Slideshow s;
    auto st = json::read_record(
        v, "struct Slideshow",
        {json::field("id", s.id), json::field("name", s.name), json::field("kind", s.kind),
         json::field("filter", s.filter), json::field("cap", s.cap), json::field("seconds", s.seconds),
         json::field("order", s.order), json::field("transition", s.transition), json::field("fit", s.fit),
         json::field("caption", s.caption), json::field("screen_saver", s.screen_saver),
         json::field("daily_desktop", s.daily_desktop), json::field("daily_lock", s.daily_lock),
         json::field("last_used", s.last_used), json::field("count", s.count)},
        json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(s);
    return {};
}

}  // namespace vexlo::core
