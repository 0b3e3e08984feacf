// Writing JSON text without the JSON library in the header: command replies
// and event payloads are written through this, so the files that produce them
// stay light to compile.
//
// json::write(v) gives the compact text of a value: bools, integers, doubles,
// strings, std::optional (null when empty), std::vector (arrays), std::pair
// (two-element arrays), word enums (their words), and records. A record is
// written by `void write_json(json::Writer&, const R&)` found by argument-
// dependent lookup (declared beside the record, or below for the records that
// json_records.hpp writes), or by a member `std::string to_json() const` or a
// function `std::string to_json_text(const R&)` that returns its text. The text is byte for byte what json_records.hpp's dump()
// gives for the same value: numbers, escapes and invalid UTF-8 (written as
// U+FFFD) are left to the library in json_write.cpp.
//
// A Writer is a plain buffer owned by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo/core/enum_words.hpp"

namespace vexlo::core {

struct Photo;
struct PhotoMeta;
struct Folder;
struct FolderInfo;
struct DayGroup;
struct GeoPoint;
struct Bounds;
struct FacetCounts;
struct LoadProgress;
struct FaceTile;
struct FaceInfo;
struct Suggestion;
struct FacePerson;
struct UnsortedFace;
struct PersonInfo;
struct FaceOverview;
struct DupStatus;
struct DupGroup;
struct LiveFilter;
struct Slideshow;
struct FilterSet;
struct UserTagCount;
struct TagUse;
namespace dates {
struct DateRules;
struct DateSummary;
}  // namespace dates

namespace json {

class Writer {
public:
    void null();
    void boolean(bool b);
    void integer(std::int64_t i);
    void unsigned_integer(std::uint64_t u);
    void number(double d);  // null when not finite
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

// The records whose writers live in json_records.cpp.
void write_json(Writer& w, const Photo& v);
void write_json(Writer& w, const PhotoMeta& v);
void write_json(Writer& w, const Folder& v);
void write_json(Writer& w, const FolderInfo& v);
void write_json(Writer& w, const DayGroup& v);
void write_json(Writer& w, const GeoPoint& v);
void write_json(Writer& w, const Bounds& v);
void write_json(Writer& w, const FacetCounts& v);
void write_json(Writer& w, const LoadProgress& v);
void write_json(Writer& w, const FaceTile& v);
void write_json(Writer& w, const FaceInfo& v);
void write_json(Writer& w, const Suggestion& v);
void write_json(Writer& w, const FacePerson& v);
void write_json(Writer& w, const UnsortedFace& v);
void write_json(Writer& w, const PersonInfo& v);
void write_json(Writer& w, const FaceOverview& v);
void write_json(Writer& w, const DupStatus& v);
void write_json(Writer& w, const DupGroup& v);
void write_json(Writer& w, const LiveFilter& v);
void write_json(Writer& w, const Slideshow& v);
void write_json(Writer& w, const FilterSet& v);
void write_json(Writer& w, const UserTagCount& v);
void write_json(Writer& w, const TagUse& v);
void write_json(Writer& w, const dates::DateRules& v);
void write_json(Writer& w, const dates::DateSummary& v);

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
        if (v) value(*v);
        else null();
    } else if constexpr (detail::IsVector<T>::value) {
        begin_array();
        for (const auto& item : v) value(item);
        end_array();
    } else if constexpr (detail::IsPair<T>::value) {
        begin_array();
        value(v.first);
        value(v.second);
        end_array();
    } else if constexpr (WordEnum<T>) {
        string(word(v));
    } else if constexpr (requires(Writer& w) { write_json(w, v); }) {
        write_json(*this, v);
    } else if constexpr (requires { { v.to_json() } -> std::convertible_to<std::string_view>; }) {
        raw(v.to_json());
    } else if constexpr (requires { { to_json_text(v) } -> std::convertible_to<std::string_view>; }) {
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
