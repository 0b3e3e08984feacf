#include "vexlo/app/args.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace vexlo::app {

using Json = nlohmann::json;
using Tag = ValueType::Tag;

struct Args::Impl {
    Json value = Json::object();
    std::string refused;  // the reader's reason when the payload is unusable
};

namespace {

std::string shown(const Json& v) {
    std::string s = v.dump();
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

std::string expected(std::string_view what, const Json& v) {
    return "expected " + std::string(what) + ", found " + shown(v);
}

// The enumeration words a record type accepts, for the enumerations this
// module knows.
const std::vector<std::string_view>* enum_words(std::string_view record) {
    static const std::vector<std::string_view> kMediaKind = {"photo", "video"};
    static const std::vector<std::string_view> kSortOrder = {"newest", "oldest"};
    if (record == "MediaKind") return &kMediaKind;
    if (record == "SortOrder") return &kSortOrder;
    return nullptr;
}

std::optional<std::string> check_enum(const Json& v, std::string_view record,
                                      const std::vector<std::string_view>& words) {
    const std::string* word = nullptr;
    if (v.is_string()) word = v.get_ptr<const Json::string_t*>();
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) word = &v.begin().key();
    if (word)
        for (auto w : words)
            if (*word == w) return std::nullopt;
    std::string list;
    for (auto w : words) list += (list.empty() ? "" : " or ") + std::string("\"") + std::string(w) + "\"";
    return expected(std::string(record) + " (" + list + ")", v);
}

std::optional<std::string> check_bounds(const Json& v) {
    if (v.is_array()) {
        if (v.size() != 4) return expected("Bounds (four numbers)", v);
        for (const auto& n : v)
            if (!n.is_number()) return expected("Bounds (four numbers)", v);
        return std::nullopt;
    }
    if (!v.is_object()) return expected("Bounds (an object or four numbers)", v);
    for (const char* key : {"south", "west", "north", "east"}) {
        auto it = v.find(key);
        if (it == v.end()) return std::string("Bounds: missing field `") + key + "`";
        if (!it->is_number()) return std::string("Bounds: field `") + key + "`: " + expected("a number", *it);
    }
    return std::nullopt;
}

bool fits_i32(const Json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max();
    auto n = v.get<std::int64_t>();
    return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
}

std::optional<std::string> check_date_rules(const Json& v) {
    if (!v.is_object()) return expected("DateRules (an object)", v);
    if (auto it = v.find("odd_years"); it != v.end()) {
        if (!it->is_array()) return "DateRules: field `odd_years`: " + expected("a list of years", *it);
        for (const auto& y : *it)
            if (!fits_i32(y)) return "DateRules: field `odd_years`: " + expected("a 32-bit year", y);
    }
    if (auto it = v.find("before_year"); it != v.end() && !it->is_null() && !fits_i32(*it))
        return "DateRules: field `before_year`: " + expected("a 32-bit year or null", *it);
    for (const char* key : {"file_when_none", "file_when_odd"})
        if (auto it = v.find(key); it != v.end() && !it->is_boolean())
            return std::string("DateRules: field `") + key + "`: " + expected("true or false", *it);
    return std::nullopt;
}

std::optional<std::string> check_value(const Json& v, const ValueType& t, const RecordRules& rules) {
    switch (t.tag) {
        case Tag::Int:
            if (v.is_number_integer() &&
                (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return expected("a signed 64-bit integer", v);
        case Tag::Uint:
        case Tag::U64:
            if (v.is_number_unsigned()) return std::nullopt;
            return expected("an unsigned 64-bit integer", v);
        case Tag::U32:
            if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            return expected("an unsigned 32-bit integer (0 to 4294967295)", v);
        case Tag::U8:
            if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) return std::nullopt;
            return expected("an unsigned 8-bit integer (0 to 255)", v);
        case Tag::Float:
            if (v.is_number()) return std::nullopt;
            return expected("a number", v);
        case Tag::Bool:
            if (v.is_boolean()) return std::nullopt;
            return expected("true or false", v);
        case Tag::Text:
            if (v.is_string()) return std::nullopt;
            return expected("a string", v);
        case Tag::Bytes:
            if (!v.is_array()) return expected("a list of byte values", v);
            for (const auto& b : v)
                if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                    return expected("a byte value (0 to 255)", b);
            return std::nullopt;
        case Tag::List:
            if (!v.is_array()) return expected("a list", v);
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto why = check_value(v[i], t.items.at(0), rules))
                    return "element " + std::to_string(i) + ": " + *why;
            return std::nullopt;
        case Tag::Pair:
            if (!v.is_array() || v.size() != 2) return expected("a list of two values", v);
            for (std::size_t i = 0; i < 2; ++i)
                if (auto why = check_value(v[i], t.items.at(i), rules))
                    return "element " + std::to_string(i) + ": " + *why;
            return std::nullopt;
        case Tag::Record: {
            if (auto it = rules.find(t.record); it != rules.end()) return it->second(v.dump());
            if (const auto* words = enum_words(t.record)) return check_enum(v, t.record, *words);
            if (t.record == "Bounds") return check_bounds(v);
            if (t.record == "DateRules") return check_date_rules(v);
            if (v.is_null()) return expected(t.record, v);
            return std::nullopt;
        }
    }
    return "unknown type";
}

// Refuses repeated keys in any object of the payload.
struct DuplicateKeyGuard {
    std::vector<std::set<std::string>> open;
    std::string duplicate;

    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        return true;
    }
};

const Json* find(const Args::Impl& impl, std::string_view key) {
    if (!impl.value.is_object()) return nullptr;
    auto it = impl.value.find(key);
    if (it == impl.value.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

Args::Args() : impl_(std::make_shared<Impl>()) {}

Args Args::parse(std::string_view json_text) {
    auto impl = std::make_shared<Impl>();
    DuplicateKeyGuard guard;
    try {
        impl->value = Json::parse(json_text.begin(), json_text.end(), std::ref(guard));
        if (!guard.duplicate.empty())
            impl->refused = "the arguments repeat the key `" + guard.duplicate + "`";
        else if (!impl->value.is_object())
            impl->refused = "the arguments are not a JSON object";
    } catch (const Json::exception& e) {
        impl->value = Json::object();
        impl->refused = std::string("the arguments are not valid JSON: ") + e.what();
    }
    Args a;
    a.impl_ = std::move(impl);
    return a;
}

std::optional<Args::Problem> Args::check(const ParamSpec& param, const RecordRules& rules) const {
    if (!impl_->refused.empty()) return Problem{false, impl_->refused};
    auto it = impl_->value.find(param.key);
    if (it == impl_->value.end()) {
        if (param.optional) return std::nullopt;
        return Problem{true, "required key `" + param.key + "` is missing"};
    }
    if (it->is_null() && param.optional) return std::nullopt;
    if (auto why = check_value(*it, param.type, rules)) return Problem{false, *why};
    return std::nullopt;
}

bool Args::has(std::string_view key) const { return find(*impl_, key) != nullptr; }

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    const Json* v = find(*impl_, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}
std::int64_t Args::i64(std::string_view key) const { return opt_i64(key).value_or(0); }

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    const Json* v = find(*impl_, key);
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}
std::uint64_t Args::u64(std::string_view key) const { return opt_u64(key).value_or(0); }

std::optional<double> Args::opt_f64(std::string_view key) const {
    const Json* v = find(*impl_, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}
double Args::f64(std::string_view key) const { return opt_f64(key).value_or(0.0); }

std::optional<bool> Args::opt_bool(std::string_view key) const {
    const Json* v = find(*impl_, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}
bool Args::boolean(std::string_view key) const { return opt_bool(key).value_or(false); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = find(*impl_, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}
std::string Args::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

std::vector<std::int64_t> Args::i64_list(std::string_view key) const {
    std::vector<std::int64_t> out;
    if (const Json* v = find(*impl_, key); v && v->is_array())
        for (const auto& e : *v)
            if (e.is_number_integer()) out.push_back(e.get<std::int64_t>());
    return out;
}

std::vector<std::string> Args::text_list(std::string_view key) const {
    std::vector<std::string> out;
    if (const Json* v = find(*impl_, key); v && v->is_array())
        for (const auto& e : *v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    std::vector<std::uint8_t> out;
    if (const Json* v = find(*impl_, key); v && v->is_array()) {
        out.reserve(v->size());
        for (const auto& e : *v)
            if (e.is_number_unsigned()) out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    }
    return out;
}

std::optional<std::string> Args::json(std::string_view key) const {
    const nlohmann::json* v = find(*impl_, key);
    if (!v) return std::nullopt;
    return v->dump();
}

}  // namespace vexlo::app
