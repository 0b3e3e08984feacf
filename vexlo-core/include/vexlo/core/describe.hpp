// One declaration per record: its fields listed once, beside the plain struct,
// give its JSON writer, its strict reader and (through vexlo-contract) its
// TypeScript interface, so the three cannot drift apart.
//
//     struct Bounds { double south, west, north, east; };
//     VEXLO_RECORD(Bounds, "Bounds", south, west, north, east)
//
// The writer and the reader are templates, made only where a record is
// written or read, so a record may hold fields that go one way only.
//
// The macro goes in the record's namespace, after the struct; the second
// argument is the record's name on the page. Each field is written under its
// member name, in the listed order. A field may instead be given as
//   (flat, m)          m's own described fields, spliced in place (no object)
//   (f32, m)           a float (or optional float) by its shortest decimal form
//   (key, m, "k")      written and read under the key "k"
//   (defaulted, m)     may be missing when read (m keeps the struct's default)
// VEXLO_RECORD_WITH(R, "Name", options, fields...) takes record::Options:
// every field defaulted (a missing key keeps the struct's default), the array
// form accepted (elements in field order), unknown keys refused.
//
// The writer: an object of the listed keys; an absent optional is null (the
// key stays); lists are arrays, pairs and tuples arrays, enums their words.
// The reader: json.hpp's one rule set (a missing required key, a key given
// twice and a value of the wrong type are refused with a sentence naming
// them; an unknown key is skipped, as the page and older stored texts may
// carry more), or with refuse_unknown "unknown field `k`, expected `a` or `b`".
//
// Pure compile-time declarations and pure functions: thread-safe.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::core::record {

struct Options {
    bool defaulted = false;       // every key may be missing
    bool array_form = false;      // [v1, v2, …] in field order is read too
    bool refuse_unknown = false;  // a key of no field is an error, not skipped
};

template <class R, class T>
struct Field {
    using record_type = R;
    using value_type = T;
    std::string_view key;
    T R::*member;
    bool f32 = false;
    bool defaulted = false;
};

// The described fields of member m, written and read as if they were R's own.
template <class R, class T>
struct Flat {
    using record_type = R;
    using value_type = T;
    T R::*member;
};

template <class R, class... F>
struct Description {
    std::string_view name;      // on the page
    std::string_view cpp_name;  // in type errors: "struct Bounds"
    Options options;
    std::tuple<F...> fields;
};

template <class R, class... F>
constexpr Description<R, F...> describe(std::string_view name, std::string_view cpp_name, Options options, F... f) {
    return {name, cpp_name, options, std::tuple<F...>{f...}};
}

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
    return {key, member, false};
}
template <class R, class T>
constexpr Field<R, T> f32_field(std::string_view key, T R::*member) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::optional<float>>, "(f32, m) is for floats");
    return {key, member, true};
}
template <class R, class T>
constexpr Field<R, T> defaulted_field(std::string_view key, T R::*member) {
    return {key, member, false, true};
}
template <class R, class T>
constexpr Flat<R, T> flat(T R::*member) {
    return {member};
}

template <class T>
concept Described = requires(const T* p) {
    describe_record(p);
};

template <Described T>
constexpr auto description() {
    return describe_record(static_cast<const T*>(nullptr));
}

namespace detail {

template <class T>
struct IsFlat : std::false_type {};
template <class R, class T>
struct IsFlat<Flat<R, T>> : std::true_type {};

template <class R>
void write_fields(json::Writer& w, const R& v) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using F = std::remove_cvref_t<decltype(f)>;
                    if constexpr (IsFlat<F>::value) {
                        write_fields(w, v.*(f.member));
                    } else {
                        w.key(f.key);
                        const auto& x = v.*(f.member);
                        if constexpr (std::is_same_v<typename F::value_type, float>) {
                            if (f.f32)
                                w.number_f32(x);
                            else
                                w.value(x);
                        } else if constexpr (std::is_same_v<typename F::value_type, std::optional<float>>) {
                            if (!x)
                                w.null();
                            else if (f.f32)
                                w.number_f32(*x);
                            else
                                w.value(*x);
                        } else {
                            w.value(x);
                        }
                    }
                }(),
                ...);
        },
        description<R>().fields);
}

template <class R>
void reader_fields(R& v, bool defaulted, std::vector<json::Field>& out) {
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using F = std::remove_cvref_t<decltype(f)>;
                    if constexpr (IsFlat<F>::value) {
                        reader_fields(v.*(f.member), defaulted, out);
                    } else {
                        auto& target = v.*(f.member);
                        out.push_back(defaulted || f.defaulted ? json::defaulted(f.key, target)
                                                               : json::field(f.key, target));
                    }
                }(),
                ...);
        },
        description<R>().fields);
}

std::string expecting(std::string_view cpp_name);

}  // namespace detail

template <Described R>
void write(json::Writer& w, const R& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
}

template <Described R>
Status read(const json::Value& j, R& out) {
    constexpr auto d = description<R>();
    R v{};
    std::vector<json::Field> fields;
    fields.reserve(std::tuple_size_v<decltype(d.fields)>);
    detail::reader_fields(v, d.options.defaulted, fields);
    auto st = json::read_record(j, detail::expecting(d.cpp_name), fields,
                                d.options.array_form ? json::ArrayForm::Accepted : json::ArrayForm::Refused,
                                d.options.refuse_unknown ? json::UnknownKeys::Refused : json::UnknownKeys::Ignored);
    if (!st) return st;
    out = std::move(v);
    return {};
}

}  // namespace vexlo::core::record

// ---- the macro ----------------------------------------------------------------

#define VEXLO_PP_PARENS ()
#define VEXLO_PP_EXPAND(...) VEXLO_PP_EXPAND4(VEXLO_PP_EXPAND4(VEXLO_PP_EXPAND4(VEXLO_PP_EXPAND4(__VA_ARGS__))))
#define VEXLO_PP_EXPAND4(...) VEXLO_PP_EXPAND3(VEXLO_PP_EXPAND3(VEXLO_PP_EXPAND3(VEXLO_PP_EXPAND3(__VA_ARGS__))))
#define VEXLO_PP_EXPAND3(...) VEXLO_PP_EXPAND2(VEXLO_PP_EXPAND2(VEXLO_PP_EXPAND2(VEXLO_PP_EXPAND2(__VA_ARGS__))))
#define VEXLO_PP_EXPAND2(...) VEXLO_PP_EXPAND1(VEXLO_PP_EXPAND1(VEXLO_PP_EXPAND1(VEXLO_PP_EXPAND1(__VA_ARGS__))))
#define VEXLO_PP_EXPAND1(...) __VA_ARGS__
#define VEXLO_PP_FOR_EACH(m, ...) __VA_OPT__(VEXLO_PP_EXPAND(VEXLO_PP_FOR_EACH_STEP(m, __VA_ARGS__)))
#define VEXLO_PP_FOR_EACH_STEP(m, a, ...) m(a) __VA_OPT__(, VEXLO_PP_FOR_EACH_AGAIN VEXLO_PP_PARENS(m, __VA_ARGS__))
#define VEXLO_PP_FOR_EACH_AGAIN() VEXLO_PP_FOR_EACH_STEP

#define VEXLO_PP_CAT(a, b) VEXLO_PP_CAT_(a, b)
#define VEXLO_PP_CAT_(a, b) a##b
#define VEXLO_PP_SECOND(a, b, ...) b
#define VEXLO_PP_IS_PAREN(x) VEXLO_PP_IS_PAREN_CHECK(VEXLO_PP_IS_PAREN_PROBE x)
#define VEXLO_PP_IS_PAREN_PROBE(...) ~, 1
#define VEXLO_PP_IS_PAREN_CHECK(...) VEXLO_PP_SECOND(__VA_ARGS__, 0, )

#define VEXLO_RECORD_FIELD(x) VEXLO_PP_CAT(VEXLO_RECORD_FIELD_, VEXLO_PP_IS_PAREN(x))(x)
#define VEXLO_RECORD_FIELD_0(m) ::vexlo::core::record::field(#m, &Self::m)
#define VEXLO_RECORD_FIELD_1(x) VEXLO_RECORD_SPECIAL x
#define VEXLO_RECORD_SPECIAL(kind, ...) VEXLO_RECORD_SPECIAL_##kind(__VA_ARGS__)
#define VEXLO_RECORD_SPECIAL_flat(m) ::vexlo::core::record::flat(&Self::m)
#define VEXLO_RECORD_SPECIAL_f32(m) ::vexlo::core::record::f32_field(#m, &Self::m)
#define VEXLO_RECORD_SPECIAL_key(m, k) ::vexlo::core::record::field(k, &Self::m)
#define VEXLO_RECORD_SPECIAL_defaulted(m) ::vexlo::core::record::defaulted_field(#m, &Self::m)

#define VEXLO_RECORD_WITH(R, NAME, OPTIONS, ...)                                                       \
    [[maybe_unused]] constexpr auto describe_record(const R*) {                                        \
        using Self = R;                                                                                \
        return ::vexlo::core::record::describe<R>(NAME, #R, OPTIONS,                                   \
                                                  VEXLO_PP_FOR_EACH(VEXLO_RECORD_FIELD, __VA_ARGS__)); \
    }                                                                                                  \
    template <std::same_as<R> Self>                                                                    \
    void write_json(::vexlo::core::json::Writer& w, const Self& v) {                                   \
        ::vexlo::core::record::write(w, v);                                                            \
    }                                                                                                  \
    template <std::same_as<R> Self>                                                                    \
    ::vexlo::core::Status read_json(const ::vexlo::core::json::Value& j, Self& v) {                    \
        return ::vexlo::core::record::read(j, v);                                                      \
    }

#define VEXLO_RECORD(R, NAME, ...) VEXLO_RECORD_WITH(R, NAME, ::vexlo::core::record::Options{}, __VA_ARGS__)
