// Fills any plain record with distinct sample values, without naming its
// fields: the fields of an aggregate are counted by initialising it from
// values that convert to anything, then reached through structured bindings.
// Every optional is set, every list holds two items, numbers step through
// forms that print differently (fractions, large and small exponents, floats
// that are not exact doubles), and texts through escapes and bad UTF-8, so the
// text of a filled record shows every key and every number form it can take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/json.hpp"

namespace vexlo::testing {

namespace sampler_detail {

// Stands in for a field of unknown type while fields are counted. Only a temporary converts, which
// is how initialises_with creates it.
struct AnyField {
    // Only named in unevaluated checks; the body is there for the compiler.
    template <class T>
    operator T&() const&& noexcept {
        static T* never = nullptr;
        return *never;
    }
};

// True when T can be brace-initialised from as many values as there are indices. The comma
// expression drops each index and leaves one AnyField, so three indices try T with three of them.
template <class T, std::size_t... I>
constexpr bool initialises_with(std::index_sequence<I...>) {
    return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

// Climbs from zero and stops at the first N where N + 1 values are refused: for three fields, 1, 2
// and 3 pass, 4 fails and the result is 3. Fewer values than fields are accepted too, so a single
// check that passes would not prove the count.
template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
    // Ends the recursion for a type that takes any number of values. The 49 returned here is then
    // refused by the assertion in fill_fields.
    if constexpr (N > 48) {
        return N;
    } else if constexpr (initialises_with<T>(std::make_index_sequence<N + 1>{})) {
        return field_count<T, N + 1>();
    } else {
        return N;
    }
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
// Pairs and arrays count as tuples because std::apply walks all three the same way.
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class T, std::size_t N>
struct IsTuple<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

}  // namespace sampler_detail

// One step counter is shared by everything a sampler fills, nested values included, so a value
// depends on the calls made before it. A new Sampler repeats the same sequence from the start.
class Sampler {
public:
    template <class T>
    T make() {
        T v{};
        fill(v);
        return v;
    }

    template <class T>
    void fill(T& v) {
        using namespace sampler_detail;
        // Containers and records use up a step before their contents do. An optional int filled
        // first takes step 1 for itself and step 2 for the number, which becomes 2 % 100 + 1 = 3.
        ++step_;
        // The order of the branches matters: bool is also integral and float is also floating
        // point, so both have to be caught before the wider traits.
        if constexpr (std::is_same_v<T, bool>) {
            v = true;
        } else if constexpr (std::is_enum_v<T>) {
            // An enum with a word list cycles by step and stays below the length of the list; one
            // without gets the value 1.
            if constexpr (core::WordEnum<T>)
                v = static_cast<T>(step_ % core::EnumWords<T>::words.size());
            else
                v = static_cast<T>(1);
        } else if constexpr (std::is_integral_v<T>) {
            // Stays within 1 to 100, so it fits an 8-bit integer and is never zero. Step 99 gives
            // 100 and step 100 gives 1.
            v = static_cast<T>(step_ % 100 + 1);
        } else if constexpr (std::is_same_v<T, float>) {
            static constexpr float floats[] = {0.1f, 2.5f, 0.333f, 1e-7f, 3.0f, 123456.7f};
            v = floats[step_ % std::size(floats)];
        } else if constexpr (std::is_floating_point_v<T>) {
            static constexpr double doubles[] = {0.1, 2.25, 1e16, 1e-7, 3.0, -48.8566, 123456789.125};
            v = doubles[step_ % std::size(doubles)];
        } else if constexpr (std::is_same_v<T, std::string>) {
            static const char* const texts[] = {"a", "caf\xc3\xa9", "q\"b\\s\n", "bad \xff end", "/p/x.jpg"};
            // The step at the end keeps texts apart when the base text comes round again: steps 5
            // and 10 both start from "a" and give "a5" and "a10".
            v = std::string(texts[step_ % std::size(texts)]) + std::to_string(step_);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
            static const char* const words[] = {"one", "two", "three"};
            // The view points at a string literal, which outlives any record. There is no step
            // number here, so the words repeat after three steps.
            v = words[step_ % std::size(words)];
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            v = "/p/" + std::to_string(step_);
        } else if constexpr (std::is_same_v<T, core::json::Value>) {
            v = core::json::Value::integer(static_cast<std::int64_t>(step_));
        } else if constexpr (IsOptional<T>::value) {
            v.emplace();
            fill(*v);
        } else if constexpr (IsVector<T>::value) {
            v.resize(2);
            for (auto& item : v) fill(item);
        } else if constexpr (IsMap<T>::value) {
            // The key is filled before its entry exists, and v[key] then inserts a default value
            // to fill. The entries stay two only while the key type yields two different samples;
            // bool keys would leave one.
            for (int i = 0; i < 2; ++i) {
                typename T::key_type key{};
                fill(key);
                fill(v[key]);
            }
        } else if constexpr (IsTuple<T>::value) {
            std::apply([this](auto&... parts) { (this->fill(parts), ...); }, v);
        } else {
            // Types that no branch above knows stop the build here instead of being left at their
            // default.
            static_assert(std::is_aggregate_v<T>, "not a plain record: give the sampler a value of it by hand");
            fill_fields(v);
        }
    }

private:
    template <class T>
    void fill_fields(T& v);

    std::size_t step_ = 0;
};

// Relies on n and v of the function it is expanded in, which is why the letter lists leave out
// those two names. The count is checked with if constexpr because a binding with the wrong number
// of names does not compile. The tuple holds references, so fill writes into the record itself, in
// the order the fields are declared.
#define VEXLO_SAMPLER_BIND(N, ...)                                                                            \
    if constexpr (n == N) {                                                                                   \
        auto& [__VA_ARGS__] = v;                                                                              \
        std::apply([this](auto&... field) { (this->fill(field), ...); }, std::forward_as_tuple(__VA_ARGS__)); \
    }

template <class T>
void Sampler::fill_fields(T& v) {
    constexpr std::size_t n = sampler_detail::field_count<T>();
    // Without this check a record of 25 fields would match no line below and silently stay
    // unfilled. A larger record needs a further line and a higher limit.
    static_assert(n >= 1 && n <= 24, "the sampler binds records of 1 to 24 fields");
    VEXLO_SAMPLER_BIND(1, a)
    VEXLO_SAMPLER_BIND(2, a, b)
    VEXLO_SAMPLER_BIND(3, a, b, c)
    VEXLO_SAMPLER_BIND(4, a, b, c, d)
    VEXLO_SAMPLER_BIND(5, a, b, c, d, e)
    VEXLO_SAMPLER_BIND(6, a, b, c, d, e, f)
    VEXLO_SAMPLER_BIND(7, a, b, c, d, e, f, g)
    VEXLO_SAMPLER_BIND(8, a, b, c, d, e, f, g, h)
    VEXLO_SAMPLER_BIND(9, a, b, c, d, e, f, g, h, i)
    VEXLO_SAMPLER_BIND(10, a, b, c, d, e, f, g, h, i, j)
    VEXLO_SAMPLER_BIND(11, a, b, c, d, e, f, g, h, i, j, k)
    VEXLO_SAMPLER_BIND(12, a, b, c, d, e, f, g, h, i, j, k, l)
    VEXLO_SAMPLER_BIND(13, a, b, c, d, e, f, g, h, i, j, k, l, m)
    VEXLO_SAMPLER_BIND(14, a, b, c, d, e, f, g, h, i, j, k, l, m, o)
    VEXLO_SAMPLER_BIND(15, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p)
    VEXLO_SAMPLER_BIND(16, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q)
    VEXLO_SAMPLER_BIND(17, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r)
    VEXLO_SAMPLER_BIND(18, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s)
    VEXLO_SAMPLER_BIND(19, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t)
    VEXLO_SAMPLER_BIND(20, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u)
    VEXLO_SAMPLER_BIND(21, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w)
    VEXLO_SAMPLER_BIND(22, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x)
    VEXLO_SAMPLER_BIND(23, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y)
    VEXLO_SAMPLER_BIND(24, a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, w, x, y, z)
}

#undef VEXLO_SAMPLER_BIND

}  // namespace vexlo::testing
