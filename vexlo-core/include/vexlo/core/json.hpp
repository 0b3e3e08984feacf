// Strict JSON reading, shared by command arguments and stored texts.
//
// parse() turns a text into a Value tree that keeps what a typed reader needs
// to be strict: object members in document order with duplicates kept, and
// whether a number was written as an integer (no fraction, no exponent).
// The typed readers then apply one rule set everywhere:
//   - integers refuse a decimal point or an exponent and values out of range;
//   - booleans are JSON booleans only (0 and 1 are refused);
//   - an enum is its exact word, or an object {"word": null};
//   - a record ignores unknown keys, refuses a key given twice
//     ("duplicate field `k`") and names the first missing required key
//     ("missing field `k`").
// Errors are VexloError::Invalid holding the reader's reason (for example
// "invalid type: string \"x\", expected i64"); callers that read stored
// texts re-label them as they need (the database uses Db).
//
// Extending: a type T becomes readable by declaring, in T's namespace,
//   Status read_json(const json::Value&, T&);
// (found by argument-dependent lookup), typically built with read_record()
// and Field. An enum becomes readable by specialising EnumWords.
//
// Values are plain data: a parsed tree may be read from several threads.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::json {

struct Member;
namespace detail {
struct TreeBuilder;
}

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    Value() = default;  // null

    static Value boolean(bool b);
    static Value integer(std::int64_t i);
    static Value unsigned_integer(std::uint64_t u);  // normalised to Int when it fits
    static Value number(double d);                   // written with a fraction or exponent
    static Value string(std::string s);
    static Value array(Array items);
    static Value object(Object members);

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }
    bool is_number() const { return type() == Type::Int || type() == Type::UInt || type() == Type::Float; }
    // Written without fraction or exponent and within 64 bits (Int or UInt).
    bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }

    // Accessors: the caller checks type() first.
    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v_); }     // Int
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }  // UInt: above INT64_MAX
    double as_double() const;                                              // any number
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& items() const { return std::get<Array>(v_); }
    const Object& members() const { return std::get<Object>(v_); }

    // The first member with this key, or nullptr (also for a non-object).
    const Value* find(std::string_view key) const;
    // How many members carry this key (0 for a non-object).
    std::size_t count(std::string_view key) const;

    bool operator==(const Value&) const;

private:
    friend struct detail::TreeBuilder;
    template <class T>
    static Value make(T x);
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

// Defined once Member is complete: a default Value needs the whole variant.
template <class T>
Value Value::make(T x) {
    Value v;
    v.v_ = std::move(x);
    return v;
}

inline bool Value::operator==(const Value& o) const { return v_ == o.v_; }

// Parses one JSON text (RFC 8259, UTF-8, nothing but white space after the
// value, nesting at most max_depth deep). Never throws.
inline constexpr std::size_t max_depth = 128;
Result<Value> parse(std::string_view text);

// ---- error texts -----------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);
VexloError invalid_type(const Value& v, std::string_view expected);
VexloError invalid_value(const Value& v, std::string_view expected);
VexloError invalid_length(std::size_t n, std::string_view expected);
VexloError missing_field(std::string_view key);
VexloError duplicate_field(std::string_view key);
VexloError unknown_field(std::string_view key, std::span<const std::string_view> keys);
VexloError unknown_variant(std::string_view got, std::span<const std::string_view> words);
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);

// ---- built-in readers ------------------------------------------------------

Status read_json(const Value& v, bool& out);
Status read_json(const Value& v, double& out);  // any JSON number
Status read_json(const Value& v, float& out);
Status read_json(const Value& v, std::string& out);
Status read_json(const Value& v, Value& out);  // the value itself

// Integers of every width: a JSON integer within the type's range.
Status read_integer(const Value& v, std::int64_t min, std::uint64_t max, std::string_view type_name,
                    std::int64_t& out_signed, std::uint64_t& out_unsigned);

template <std::integral I>
requires(!std::same_as<I, bool>) Status read_json(const Value& v, I& out) {
    constexpr std::string_view names[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
    constexpr int width = sizeof(I) == 1 ? 0 : sizeof(I) == 2 ? 1 : sizeof(I) == 4 ? 2 : 3;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    auto st = read_integer(v, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<I>::max()),
                           names[std::is_signed_v<I> ? 1 : 0][width], s, u);
    if (!st) return st;
    out = std::is_signed_v<I> ? static_cast<I>(s) : static_cast<I>(u);
    return {};
}

// The index of the enum word the value names: "word" or {"word": null}.
Result<std::size_t> read_word(const Value& v, std::span<const std::string_view> words);

template <WordEnum E>
Status read_json(const Value& v, E& out) {
    auto i = read_word(v, EnumWords<E>::words);
    if (!i) return fail(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
}

// null gives none; anything else is read as T.
template <class T>
Status read_json(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    auto st = read_json(v, inner);
    if (!st) return st;
    out = std::move(inner);
    return {};
}

// A pair is a JSON array of exactly two elements, a tuple one of its size.
template <class A, class B>
Status read_json(const Value& v, std::pair<A, B>& out);
template <class... T>
Status read_json(const Value& v, std::tuple<T...>& out);

template <class T>
Status read_json(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<T> result;
    result.reserve(v.items().size());
    for (const auto& item : v.items()) {
        T elem{};
        auto st = read_json(item, elem);
        if (!st) return st;
        result.push_back(std::move(elem));
    }
    out = std::move(result);
    return {};
}

template <class A, class B>
Status read_json(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a tuple of size 2"));
    if (v.items().size() != 2) return fail(invalid_length(v.items().size(), "a tuple of size 2"));
    std::pair<A, B> result{};
    if (auto st = read_json(v.items()[0], result.first); !st) return st;
    if (auto st = read_json(v.items()[1], result.second); !st) return st;
    out = std::move(result);
    return {};
}

template <class... T>
Status read_json(const Value& v, std::tuple<T...>& out) {
    static constexpr char sizes[] = "0123456789";
    static_assert(sizeof...(T) < 10);
    const std::string expected = std::string("a tuple of size ") + sizes[sizeof...(T)];
    if (!v.is_array()) return fail(invalid_type(v, expected));
    if (v.items().size() != sizeof...(T)) return fail(invalid_length(v.items().size(), expected));
    std::tuple<T...> result{};
    Status st;
    std::size_t i = 0;
    std::apply([&](auto&... part) { ((st = st ? read_json(v.items()[i++], part) : st), ...); }, result);
    if (!st) return st;
    out = std::move(result);
    return {};
}

// ---- typed access ----------------------------------------------------------

template <class T>
Result<T> read(const Value& v) {
    T out{};
    auto st = read_json(v, out);
    if (!st) return fail(std::move(st.error()));
    return out;
}

// Parses and reads in one step (stored texts).
template <class T>
Result<T> read_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return fail(std::move(v.error()));
    return read<T>(*v);
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The member for key, or none when absent; refuses a key given twice.
Result<const Value*> lookup(const Value& obj, std::string_view key);
}  // namespace detail

// A required member of an object: "missing field `key`" when absent (a
// std::optional T makes absence and null none instead).
template <class T>
Result<T> require(const Value& obj, std::string_view key) {
    auto m = detail::lookup(obj, key);
    if (!m) return fail(std::move(m.error()));
    if (*m == nullptr) {
        if constexpr (detail::IsOptional<T>::value) return T{};
        return fail(missing_field(key));
    }
    return read<T>(**m);
}

// An optional member: absent or null gives none.
template <class T>
Result<std::optional<T>> optional(const Value& obj, std::string_view key) {
    return require<std::optional<T>>(obj, key);
}

// ---- command arguments -----------------------------------------------------

// Reads the named arguments of one command from its JSON payload object.
// Arguments are read in the caller's order; the first failure is kept and
// every later read answers a default without looking, so a handler reads all
// its arguments and then checks once:
//     json::Args a(payload, "list_photos");
//     auto limit = a.require<std::int64_t>("limit");
//     auto folder = a.optional<std::int64_t>("folderId");
//     if (!a.ok()) return fail(a.error());
// The error is Invalid and names the key and the command:
//     "missing required key `limit` for command `list_photos`"
//     "invalid args `folderId` for command `list_photos`: invalid type: ..."
class Args {
public:
    // The payload must outlive the reader.
    Args(const Value& payload, std::string_view command) : payload_(payload), command_(command) {}
    Args(Value&&, std::string_view) = delete;

    template <class T>
    T require(std::string_view key) {
        if (error_) return T{};
        auto m = detail::lookup(payload_, key);
        if (!m) return failed(key, std::move(m.error())), T{};
        if (*m == nullptr) {
            if constexpr (detail::IsOptional<T>::value) return T{};
            return missing(key), T{};
        }
        auto r = json::read<T>(**m);
        if (!r) return failed(key, std::move(r.error())), T{};
        return std::move(*r);
    }

    template <class T>
    std::optional<T> optional(std::string_view key) {
        return require<std::optional<T>>(key);
    }

    bool ok() const { return !error_.has_value(); }
    const VexloError& error() const { return *error_; }

private:
    void missing(std::string_view key);
    void failed(std::string_view key, VexloError reason);

    const Value& payload_;
    std::string command_;
    std::optional<VexloError> error_;
};

// ---- records ---------------------------------------------------------------

// One field of a record being read: its key and where its value goes.
// A field is required in the object form unless its type is std::optional
// or it is marked defaulted (then a missing key leaves the target as it was).
// In the array form, elements are taken in field order; a missing trailing
// element is allowed only for defaulted fields.
struct Field {
    std::string_view key;
    void* target = nullptr;
    Status (*read)(const Value&, void*) = nullptr;
    bool optional_in_object = false;
    bool defaulted = false;
};

template <class T>
Field field(std::string_view key, T& target) {
    return Field{key, &target, [](const Value& v, void* t) { return read_json(v, *static_cast<T*>(t)); },
                 detail::IsOptional<T>::value, false};
}

template <class T>
Field defaulted(std::string_view key, T& target) {
    Field f = field(key, target);
    f.optional_in_object = true;
    f.defaulted = true;
    return f;
}

enum class ArrayForm : std::uint8_t { Refused, Accepted };
// A key that names no field: skipped, or refused ("unknown field `k`, expected
// `a` or `b`").
enum class UnknownKeys : std::uint8_t { Ignored, Refused };

// Reads an object (and, when accepted, an array in field order) into the
// fields. `expecting` names the record in type errors ("struct Bounds"); the
// array length error expects "{expecting} with {n} elements".
Status read_record(const Value& v, std::string_view expecting, std::span<const Field> fields, ArrayForm form,
                   UnknownKeys unknown = UnknownKeys::Ignored);

inline Status read_record(const Value& v, std::string_view expecting, std::initializer_list<Field> fields,
                          ArrayForm form, UnknownKeys unknown = UnknownKeys::Ignored) {
    return read_record(v, expecting, std::span<const Field>(fields.begin(), fields.size()), form, unknown);
}

}  // namespace vexlo::core::json
