/*
 * Holds the arguments of a command as parsed JSON, checks them against the declared parameter
 * types and reads them out. parse() reports no error itself: it keeps the reason for an unusable
 * payload, and check() returns it for whichever parameter is asked about. The getters are lenient,
 * giving nothing or a default where a value is absent, null or does not convert, so a caller that
 * wants an error has to run check() first. For the plain types both convert through json::read.
 */
#include "vexlo/app/args.hpp"


#include "vexlo/core/dates.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"

namespace vexlo::app {

namespace json = core::json;
using Tag = ValueType::Tag;
using Value = json::Value;

struct Args::Impl {
    Value value = Value::object({});
    std::string refused;  // the reader's reason when the payload is unusable
};

namespace {

template <class T>
core::Status read_as(const Value& v) {
    auto r = json::read<T>(v);
    if (!r) return core::fail(r.error());
    return {};
}

// The records and enumerations of vexlo-core that arguments carry.
const RecordRule* core_rule(std::string_view record) {
    // Built once and kept for the life of the program, so the pointer returned into it stays
    // valid.
    static const RecordRules rules = {
        {"MediaKind", read_as<core::MediaKind>},   {"SortOrder", read_as<core::SortOrder>},
        {"Bounds", read_as<core::Bounds>},         {"DateRules", read_as<core::dates::DateRules>},
        {"FaceView", read_as<core::FaceView>},     {"FaceOrder", read_as<core::FaceOrder>},
        {"SlideshowKind", read_as<core::SlideshowKind>}, {"Slideshow", read_as<core::Slideshow>},
    };
    auto it = rules.find(record);
    return it == rules.end() ? nullptr : &it->second;
}

// Walks the value alongside its declared type and returns the first mismatch. Lists and pairs
// recurse: for a list of U32 pairs, [[1,2],[3]] passes its first element and fails on the second
// with a length error.
core::Status check_value(const Value& v, const ValueType& t, const RecordRules& rules) {
    switch (t.tag) {
        case Tag::Int: return read_as<std::int64_t>(v);
        case Tag::Uint:
        case Tag::U64: return read_as<std::uint64_t>(v);
        case Tag::U32: return read_as<std::uint32_t>(v);
        case Tag::U8: return read_as<std::uint8_t>(v);
        case Tag::Float: return read_as<double>(v);
        case Tag::Bool: return read_as<bool>(v);
        case Tag::Text: return read_as<std::string>(v);
        case Tag::Bytes: return read_as<std::vector<std::uint8_t>>(v);
        case Tag::List:
            if (!v.is_array()) return core::fail(json::invalid_type(v, "a sequence"));
            for (const Value& item : v.items())
                if (auto st = check_value(item, t.items.at(0), rules); !st) return st;
            return {};
        case Tag::Pair:
            if (!v.is_array()) return core::fail(json::invalid_type(v, "a tuple of size 2"));
            if (v.items().size() != 2) return core::fail(json::invalid_length(v.items().size(), "a tuple of size 2"));
            for (std::size_t i = 0; i < 2; ++i)
                if (auto st = check_value(v.items()[i], t.items.at(i), rules); !st) return st;
            return {};
        case Tag::Record:
            // The caller's rules win over the core ones of the same name. A record known to
            // neither is accepted in any shape except null.
            if (auto it = rules.find(t.record); it != rules.end()) return it->second(v);
            if (const RecordRule* rule = core_rule(t.record)) return (*rule)(v);
            if (v.is_null()) return core::fail(json::invalid_type(v, t.record));
            return {};
    }
    return core::fail(core::VexloError::invalid("unknown type"));
}

// A null counts as absent for has(), value() and the getters built on it, so {"id":null} reads
// like {}.
const Value* find(const Args::Impl& impl, std::string_view key) {
    const Value* v = impl.value.find(key);
    if (!v || v->is_null()) return nullptr;
    return v;
}

}  // namespace

Args::Args() : impl_(std::make_shared<Impl>()) {}

Args Args::parse(std::string_view json_text) {
    auto impl = std::make_shared<Impl>();
    auto parsed = json::parse(json_text);
    // On either refusal value stays the empty object from Impl, so the getters find nothing and
    // return their defaults.
    if (!parsed)
        impl->refused = "the arguments are not valid JSON: " + parsed.error().text();
    else if (!parsed->is_object())
        impl->refused = json::invalid_type(*parsed, "a map of arguments").text();
    else
        impl->value = std::move(*parsed);
    Args a;
    a.impl_ = std::move(impl);
    return a;
}

// The flag in Problem is true only for a missing key; a refused payload, a duplicate and a wrong
// type carry false with their text.
std::optional<Args::Problem> Args::check(const ParamDef& param, const RecordRules& rules) const {
    if (!impl_->refused.empty()) return Problem{false, impl_->refused};
    // Comes before the lookup, which yields a single value: {"id":1,"id":2} is refused even for an
    // optional parameter.
    if (impl_->value.count(param.key) > 1) return Problem{false, json::duplicate_field(param.key).text()};
    const Value* v = impl_->value.find(param.key);
    if (!v) {
        if (param.optional) return std::nullopt;
        return Problem{true, "missing required key `" + param.key + "`"};
    }
    if (v->is_null() && param.optional) return std::nullopt;
    // A null for a required parameter gets this far and is judged by the parameter's type.
    if (auto st = check_value(*v, param.type, rules); !st) return Problem{false, st.error().text()};
    return std::nullopt;
}

bool Args::has(std::string_view key) const { return find(*impl_, key) != nullptr; }

// The pointer leads into the parsed payload and must not be used after that payload is gone.
const Value* Args::value(std::string_view key) const { return find(*impl_, key); }

namespace {
template <class T>
std::optional<T> read_opt(const Value* v) {
    if (!v) return std::nullopt;
    auto r = json::read<T>(*v);
    // The conversion error is dropped: a value that does not convert reads as absent, and i64()
    // then gives 0.
    if (!r) return std::nullopt;
    return *r;
}
}  // namespace

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const { return read_opt<std::int64_t>(value(key)); }
std::int64_t Args::i64(std::string_view key) const { return opt_i64(key).value_or(0); }
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const { return read_opt<std::uint64_t>(value(key)); }
std::uint64_t Args::u64(std::string_view key) const { return opt_u64(key).value_or(0); }
std::optional<double> Args::opt_f64(std::string_view key) const { return read_opt<double>(value(key)); }
double Args::f64(std::string_view key) const { return opt_f64(key).value_or(0.0); }
std::optional<bool> Args::opt_bool(std::string_view key) const { return read_opt<bool>(value(key)); }
bool Args::boolean(std::string_view key) const { return opt_bool(key).value_or(false); }
std::optional<std::string> Args::opt_text(std::string_view key) const { return read_opt<std::string>(value(key)); }
std::string Args::text(std::string_view key) const { return opt_text(key).value_or(std::string()); }

// An absent, null or unreadable list comes back empty, so a caller cannot tell it from [] here.
std::vector<std::int64_t> Args::i64_list(std::string_view key) const {
    return read_opt<std::vector<std::int64_t>>(value(key)).value_or(std::vector<std::int64_t>{});
}
std::vector<std::string> Args::text_list(std::string_view key) const {
    return read_opt<std::vector<std::string>>(value(key)).value_or(std::vector<std::string>{});
}
std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    return read_opt<std::vector<std::uint8_t>>(value(key)).value_or(std::vector<std::uint8_t>{});
}

}  // namespace vexlo::app
