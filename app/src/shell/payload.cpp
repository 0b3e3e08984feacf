/*
 * Holds a JSON object of arguments and checks single parameters against it. Parsing does not
 * report a failure itself: it stores the reason, and each later check returns that reason as its
 * problem.
 */
#include "vexlo/app/shell/payload.hpp"

#include "vexlo/core/json.hpp"

namespace vexlo::app {

namespace json = core::json;

struct Payload::Impl {
    json::Value value = json::Value::object({});
    std::string refused;  // the reader's reason when the payload is unusable
};

Payload::Payload() : impl_(std::make_shared<Impl>()) {}

Payload Payload::parse(std::string_view json_text) {
    auto impl = std::make_shared<Impl>();
    auto parsed = json::parse(json_text);
    if (!parsed)
        impl->refused = "the arguments are not valid JSON: " + parsed.error().text();
    else if (!parsed->is_object())
        impl->refused = json::invalid_type(*parsed, "a map of arguments").text();
    else
        impl->value = std::move(*parsed);
    Payload p;
    p.impl_ = std::move(impl);
    return p;
}

std::optional<Payload::Problem> Payload::check(const ParamDef& param) const {
    if (!impl_->refused.empty()) return Problem{false, impl_->refused};
    // Duplicates are refused before the lookup, which could hand back only one of the values.
    if (impl_->value.count(param.key) > 1) return Problem{false, json::duplicate_field(param.key).text()};
    const json::Value* v = impl_->value.find(param.key);
    if (!v) {
        if (param.optional) return std::nullopt;
        return Problem{true, "missing required key `" + param.key + "`"};
    }
    // A null for an optional key counts as absent; for a required key it goes on to the
    // parameter's own check.
    if (v->is_null() && param.optional) return std::nullopt;
    if (auto st = param.check(*v); !st) return Problem{false, st.error().text()};
    return std::nullopt;
}

// A refused payload still holds its initial empty map, so this gives null for every key.
const json::Value* Payload::find(std::string_view key) const { return impl_->value.find(key); }

}  // namespace vexlo::app
