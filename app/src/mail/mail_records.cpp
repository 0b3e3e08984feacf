#include "vexlo/app/mail/mail_records.hpp"

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

namespace json = core::json;

core::Status read_json(const json::Value& v, SendEmailRequest& out) {
    SendEmailRequest r;
    auto st = json::read_record(
        v, "struct SendEmailRequest",
        {json::field("indexes", r.indexes), json::field("order", r.order), json::field("folder_id", r.folder_id),
         json::field("kind", r.kind), json::field("bounds", r.bounds), json::field("max_id", r.max_id),
         json::field("since", r.since), json::field("until", r.until), json::field("search", r.search),
         json::field("to", r.to), json::field("subject", r.subject), json::field("message", r.message),
         json::field("size", r.size), json::defaulted("ids", r.ids)},
        json::ArrayForm::Accepted);
    if (!st) return st;
    out = std::move(r);
    return {};
}

void write_json(json::Writer& w, const MailInfo& v) {
    w.begin_object();
    w.field("account", v.account);
    w.field("has_password", v.has_password);
    w.end_object();
}

void write_json(json::Writer& w, const ProviderInfo& v) {
    w.begin_object();
    w.field("id", v.id);
    w.field("label", v.label);
    w.field("host", v.host);
    w.field("port", v.port);
    w.field("security", v.security);
    w.field("limit_mb", v.limit_mb);
    w.field("hint", v.hint);
    w.end_object();
}

void write_json(json::Writer& w, const MailProgressEvent& v) {
    w.begin_object();
    w.field("done", v.done);
    w.field("total", v.total);
    w.end_object();
}

}  // namespace vexlo::app
