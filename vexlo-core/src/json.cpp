/*
 * Parses JSON text into a Value tree and reads that tree into typed targets, with error texts that
 * say what was found and what was expected. parse feeds nlohmann's SAX events to a TreeBuilder,
 * which keeps object members in their order and keeps repeated keys too. That is what lets lookup
 * and read_record refuse a duplicate instead of silently taking one of the two. read_record
 * handles whole records by calling the reader held in each Field, and failures travel back as
 * Status or Result values.
 */
#include "vexlo/core/json.hpp"
#include "vexlo/core/utf8.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vexlo::core::json {

Value Value::boolean(bool b) { return make(b); }
Value Value::integer(std::int64_t i) { return make(i); }
Value Value::unsigned_integer(std::uint64_t u) {
    // Whatever fits a signed integer is stored as Int, so 5 has one form whichever parser event
    // delivered it. UInt is left for values from 9223372036854775808 upwards, and read_integer
    // relies on that split.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return make(static_cast<std::int64_t>(u));
    }
    return make(u);
}
Value Value::number(double d) { return make(d); }
Value Value::string(std::string s) { return make(std::move(s)); }
Value Value::array(Array items) { return make(std::move(items)); }
Value Value::object(Object members) { return make(std::move(members)); }

double Value::as_double() const {
    switch (type()) {
        case Type::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Type::Float: return std::get<double>(v_);
        default: return std::get<double>(v_);  // throws bad_variant_access: caller's fault
    }
}

// Returns the first match, and null both for an absent key and for a value that is not an object.
// The pointer leads into this tree, so it lasts no longer than the tree stays unchanged. Use count
// or lookup where a repeated key matters.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& m : members()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

std::size_t Value::count(std::string_view key) const {
    if (!is_object()) return 0;
    return static_cast<std::size_t>(
        std::count_if(members().begin(), members().end(), [&](const Member& m) { return m.key == key; }));
}

// ---- parsing ---------------------------------------------------------------

namespace detail {

// Builds the tree from nlohmann's SAX events. Only the innermost open
// container is ever appended to, so pointers to open containers stay valid.
struct TreeBuilder {
    using sax_json = nlohmann::json;

    Value root;
    // The path from the root to the innermost open container, which is last. When it is empty, the
    // next value becomes the root.
    std::vector<Value*> open;
    // Set by the key event and used up by the next place call, as the member's value arrives in a
    // separate event.
    std::string pending_key;
    std::string error;

    // Moves a value to its place in the tree and returns its address there, which open_container
    // needs in order to fill the new container afterwards.
    Value* place(Value v) {
        if (open.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* top = open.back();
        if (auto* arr = std::get_if<Value::Array>(&top->v_)) {
            arr->push_back(std::move(v));
            return &arr->back();
        }
        // open_container is called with arrays and objects alone, so an open container that is not
        // an array must be an object.
        auto& obj = std::get<Value::Object>(top->v_);
        obj.push_back(Member{std::move(pending_key), std::move(v)});
        pending_key.clear();
        return &obj.back().value;
    }

    bool null() {
        place(Value{});
        return true;
    }
    bool boolean(bool b) {
        place(Value::boolean(b));
        return true;
    }
    bool number_integer(sax_json::number_integer_t i) {
        place(Value::integer(i));
        return true;
    }
    bool number_unsigned(sax_json::number_unsigned_t u) {
        place(Value::unsigned_integer(u));
        return true;
    }
    bool number_float(sax_json::number_float_t d, const sax_json::string_t& /*lexeme*/) {
        place(Value::number(d));
        return true;
    }
    bool string(sax_json::string_t& s) {
        place(Value::string(std::move(s)));
        return true;
    }
    bool binary(sax_json::binary_t& /*unused*/) {
        error = "binary values are not JSON";
        return false;
    }
    bool open_container(Value v) {
        // The new container is not counted yet, so max_depth nested containers pass and the next
        // one fails. The limit also bounds the recursion of code that later walks or destroys the
        // tree.
        if (open.size() >= max_depth) {
            error = "recursion limit exceeded";
            return false;
        }
        // The stored address must be that of the value inside the tree, not of the argument, which
        // is moved from here.
        open.push_back(place(std::move(v)));
        return true;
    }
    bool start_object(std::size_t /*elements*/) { return open_container(Value::object({})); }
    bool key(sax_json::string_t& k) {
        pending_key = std::move(k);
        return true;
    }
    bool end_object() {
        open.pop_back();
        return true;
    }
    bool start_array(std::size_t /*elements*/) { return open_container(Value::array({})); }
    bool end_array() {
        open.pop_back();
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& ex) {
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
        std::string_view what = ex.what();
        // The test covers the common start of the prefix and not one error kind, so an
        // out-of-range number loses its prefix as well.
        if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        // The reader quotes the token it stopped in, which may be a whole huge string.
        static constexpr std::string_view kLastRead = "; last read: '";
        if (auto at = what.find(kLastRead); at != std::string_view::npos) {
            std::string_view token = what.substr(at + kLastRead.size());
            // The closing quote comes off before the token is shortened and is put back
            // afterwards, so a cut token still ends in a quote.
            if (token.ends_with('\'')) token.remove_suffix(1);
            error = std::string(what.substr(0, at + kLastRead.size())) + quoted_prefix(token) + "'";
        } else {
            // Messages without a quoted token are bounded as a whole.
            error = quoted_prefix(what, 256);
        }
        // Returning false stops the parser; parse then takes the reason from error.
        return false;
    }
};

// An absent key is a success holding a null pointer, so the caller decides whether the key was
// required. The loop runs on after a match because only a full pass can show a duplicate.
Result<const Value*> lookup(const Value& obj, std::string_view key) {
    if (!obj.is_object()) return fail(invalid_type(obj, "a map"));
    const Value* found = nullptr;
    for (const auto& m : obj.members()) {
        if (m.key != key) continue;
        if (found != nullptr) return fail(duplicate_field(key));
        found = &m.value;
    }
    return found;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
    detail::TreeBuilder builder;
    bool ok = false;
    try {
        // The last two arguments ask for strict parsing, which refuses text left after the value,
        // and for comments to be treated as errors.
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        // Exceptions that escape the parser or the builder become an ordinary failure here, so
        // callers need to check the Result alone.
        return fail(VexloError::invalid(e.what()));
    }
    if (!ok) return fail(VexloError::invalid(builder.error.empty() ? "invalid JSON" : builder.error));
    return std::move(builder.root);
}

// The failure is kept in error_ and replaces one stored earlier.
void Args::missing(std::string_view key) {
    error_ = VexloError::invalid(fmt::format("missing required key `{}` for command `{}`", key, command_));
}

void Args::failed(std::string_view key, VexloError reason) {
    error_ = VexloError::invalid(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason.text()));
}

// ---- error texts -----------------------------------------------------------

namespace {

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // Marks whole numbers as floating point: "3" becomes "3.0". Texts such as "0.5", "1e+30" or
    // "nan" contain another character and stay as they are.
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::Int: return fmt::format("integer `{}`", v.as_int());
        case Value::Type::UInt: return fmt::format("integer `{}`", v.as_uint());
        case Value::Type::Float: return fmt::format("floating point `{}`", float_text(v.as_double()));
        // The string comes from the input and may be huge, so it is shortened before it is
        // escaped.
        case Value::Type::String: return "string " + quote(quoted_prefix(v.as_string()));
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
    }
    return "value";
}

VexloError invalid_type(const Value& v, std::string_view expected) {
    return VexloError::invalid(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

VexloError invalid_value(const Value& v, std::string_view expected) {
    return VexloError::invalid(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

VexloError invalid_length(std::size_t n, std::string_view expected) {
    return VexloError::invalid(fmt::format("invalid length {}, expected {}", n, expected));
}

VexloError missing_field(std::string_view key) { return VexloError::invalid(fmt::format("missing field `{}`", key)); }

VexloError duplicate_field(std::string_view key) {
    return VexloError::invalid(fmt::format("duplicate field `{}`", quoted_prefix(key)));
}

// Gives "`a`" for one word, "`a` or `b`" for two, and "one of `a`, `b`, `c`" for three.
std::string expected_words(std::span<const std::string_view> words) {
    if (words.empty()) return "no variants";
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

VexloError unknown_variant(std::string_view got, std::span<const std::string_view> words) {
    return VexloError::invalid(
        fmt::format("unknown variant `{}`, expected {}", quoted_prefix(got), expected_words(words)));
}

VexloError unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    if (keys.empty())
        return VexloError::invalid(fmt::format("unknown field `{}`, there are no fields", quoted_prefix(key)));
    return VexloError::invalid(
        fmt::format("unknown field `{}`, expected {}", quoted_prefix(key), expected_words(keys)));
}

// ---- built-in readers ------------------------------------------------------

Status read_json(const Value& v, bool& out) {
    // A failed check returns before out is touched, so the caller's earlier value survives. The
    // readers from here through read_integer keep to this.
    if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
}

Status read_json(const Value& v, double& out) {
    // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 an integer may be rounded.
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    out = v.as_double();
    return {};
}

Status read_json(const Value& v, float& out) {
    if (!v.is_number()) return fail(invalid_type(v, "f32"));
    out = static_cast<float>(v.as_double());
    return {};
}

Status read_json(const Value& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    out = v.as_string();
    return {};
}

Status read_json(const Value& v, Value& out) {
    out = v;
    return {};
}

// Checks the range once for integer types of different widths and hands back both a signed and an
// unsigned form; the caller uses the one that suits its type. With min 0 and max 255, the values
// -1 and 300 are both refused as invalid values, while a string is refused as an invalid type.
Status read_integer(const Value& v, std::int64_t min, std::uint64_t max, std::string_view type_name,
                    std::int64_t& out_signed, std::uint64_t& out_unsigned) {
    if (v.type() == Value::Type::Int) {
        const std::int64_t i = v.as_int();
        // The sign is tested before the cast, as -1 cast to unsigned would be 18446744073709551615
        // and exceed max even where min allows it.
        if (i < min || (i >= 0 && static_cast<std::uint64_t>(i) > max)) return fail(invalid_value(v, type_name));
        out_signed = i;
        out_unsigned = static_cast<std::uint64_t>(i);
        return {};
    }
    if (v.type() == Value::Type::UInt) {
        const std::uint64_t u = v.as_uint();
        // No test against min is needed: a UInt lies above the largest signed integer, and min is
        // signed.
        if (u > max) return fail(invalid_value(v, type_name));
        out_unsigned = u;
        out_signed = static_cast<std::int64_t>(u);
        return {};
    }
    return fail(invalid_type(v, type_name));
}

// Turns a word into its index in words. Both "fast" and {"fast": null} name the word fast; an
// object with more or fewer keys, or with a value other than null, is refused.
Result<std::size_t> read_word(const Value& v, std::span<const std::string_view> words) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.as_string();
    } else if (v.is_object()) {
        if (v.members().size() != 1) return fail(invalid_value(v, "map with a single key"));
        const Member& m = v.members().front();
        name = &m.key;
        if (!m.value.is_null()) {
            // Check the word first so that a wrong word is named as such.
            if (std::find(words.begin(), words.end(), *name) == words.end()) {
                return fail(unknown_variant(*name, words));
            }
            return fail(invalid_type(m.value, "unit variant"));
        }
    } else {
        return fail(invalid_type(v, expected_words(words)));
    }
    // The returned index is the position in words, so the order of that list must match what the
    // caller maps it to.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == *name) return i;
    }
    return fail(unknown_variant(*name, words));
}

// Reads a record either from an object, by key, or from an array, by position in fields. Targets
// are written as the reading goes on, so after a failure some may already hold new values and the
// whole record should be discarded.
Status read_record(const Value& v, std::string_view expecting, std::span<const Field> fields, ArrayForm form,
                   UnknownKeys unknown) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& m : v.members()) {
            bool known = false;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != m.key) continue;
                // The duplicate is refused before its reader runs, so the second value does not
                // overwrite the first.
                if (seen[i]) return fail(duplicate_field(m.key));
                seen[i] = true;
                known = true;
                if (auto st = fields[i].read(m.value, fields[i].target); !st) return st;
                break;
            }
            // Unless unknown keys are refused, they are skipped without their values being looked
            // at.
            if (!known && unknown == UnknownKeys::Refused) {
                std::vector<std::string_view> keys;
                keys.reserve(fields.size());
                for (const auto& f : fields) keys.push_back(f.key);
                return fail(unknown_field(m.key, keys));
            }
        }
        // Missing keys can be told only after the whole object has been read. The first one in the
        // order of fields is reported, and an optional one leaves its target as it was.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && !fields[i].optional_in_object) return fail(missing_field(fields[i].key));
        }
        return {};
    }
    if (v.is_array() && form == ArrayForm::Accepted) {
        const auto& items = v.items();
        const std::string with_n = fmt::format("{} with {} elements", expecting, fields.size());
        // With three fields, an array of four items is refused here, while one of two passes only
        // if the third field is defaulted. The array form goes by defaulted, the object form by
        // optional_in_object.
        if (items.size() > fields.size()) return fail(invalid_length(items.size(), with_n));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= items.size()) {
                if (!fields[i].defaulted) return fail(invalid_length(items.size(), with_n));
                // The target keeps what it held before the call, so the caller must have put the
                // default there.
                continue;
            }
            if (auto st = fields[i].read(items[i], fields[i].target); !st) return st;
        }
        return {};
    }
    return fail(invalid_type(v, expecting));
}

}  // namespace vexlo::core::json
