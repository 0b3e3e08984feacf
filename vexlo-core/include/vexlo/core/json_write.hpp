// Writing JSON text without the JSON library in the header: command replies
// and event payloads are written through this, so the files that produce them
// stay light to compile.
//
// json::write(v) gives the compact text of a value: bools, integers, doubles,
// strings, std::optional (null when empty), std::vector (arrays), std::pair
// and std::tuple (arrays), word enums (their words), and records. A record is
// written by `void write_json(json::Writer&, const R&)` found by argument-
// dependent lookup: describe.hpp's VEXLO_RECORD declares it from the record's
// fields. Numbers, escapes and invalid UTF-8 (written as U+FFFD) are left to
// the library in json_write.cpp.
//
// A Writer is a plain buffer owned by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo/core/enum_words.hpp"

namespace vexlo::core {

namespace json {

class Writer {
public:
    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void unsigned_integer(std::uint64_t u);
    void number(double d);     // null when not finite
    void number_f32(float f);  // by its shortest decimal form; null when not finite
    void string(std::string_view s);
    void raw(std::string_view json_text);  // one value, already written

    void begin_array();
    void end_array();
    void begin_object();
    void end_object();
    void key(std::string_view k);  // inside an object, before each value

    template <class T>
    void value(const T& v);
    template <class T>
    void field(std::string_view k, const T& v) {
        key(k);
        value(v);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();  // a comma before every element but the first

    std::string out_;
    std::vector<bool> first_;  // per open array or object: nothing written in it yet
    bool after_key_ = false;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
}  // namespace detail

template <class T>
void Writer::value(const T& v) {
    if constexpr (std::same_as<T, bool>) {
        boolean(v);
    } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
        integer(v);
    } else if constexpr (std::integral<T>) {
        unsigned_integer(v);
    } else if constexpr (std::same_as<T, float>) {
        number(v);  // as the library writes a float field that is not marked f32
    } else if constexpr (std::floating_point<T>) {
        number(v);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        string(v);
    } else if constexpr (std::same_as<T, std::nullopt_t>) {
        null();
    } else if constexpr (detail::IsOpt<T>::value) {
        if (v)
            value(*v);
        else
            null();
    } else if constexpr (detail::IsVector<T>::value) {
        begin_array();
        for (const auto& item : v) value(item);
        end_array();
    } else if constexpr (detail::IsPair<T>::value) {
        begin_array();
        value(v.first);
        value(v.second);
        end_array();
    } else if constexpr (detail::IsTuple<T>::value) {
        begin_array();
        std::apply([this](const auto&... item) { (this->value(item), ...); }, v);
        end_array();
    } else if constexpr (WordEnum<T>) {
        string(word(v));
    } else if constexpr (requires(Writer & w) { write_json(w, v); }) {
        write_json(*this, v);
    } else if constexpr (requires {
                             { v.to_json() } -> std::convertible_to<std::string_view>;
                         }) {
        raw(v.to_json());
    } else if constexpr (requires {
                             { to_json_text(v) } -> std::convertible_to<std::string_view>;
                         }) {
        raw(to_json_text(v));
    } else {
        static_assert(sizeof(T) == 0, "no JSON writer for this type: declare write_json(json::Writer&, const T&)");
    }
}

// The compact JSON text of a value.
template <class T>
std::string write(const T& v) {
    Writer w;
    w.value(v);
    return w.take();
}

}  // namespace json
}  // namespace vexlo::core
