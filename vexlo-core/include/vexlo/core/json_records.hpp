// The JSON library's ordered objects, for the writers not yet declared with
// describe.hpp (whose records are written by json::write). Include this only
// where JSON is written. dump() gives the compact text; f32 fields are
// written by their shortest decimal form (0.1f as 0.1, not
// 0.10000000149011612): use json_f32() when writing a float of your own.
//
// This header also teaches nlohmann to write std::optional (null when
// empty); no other header may do the same. Pure functions: thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
    template <class J>
    static void to_json(J& j, const std::optional<T>& o) {
        if (o) {
            j = *o;
        } else {
            j = nullptr;
        }
    }
};
}  // namespace nlohmann

namespace vexlo::core {

using ordered_json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD; never throws.
std::string dump(const ordered_json& j);

// A float by its shortest decimal form; null when not finite.
ordered_json json_f32(float f);
ordered_json json_f32(const std::optional<float>& f);
// A double; null when not finite.
ordered_json json_f64(double d);
ordered_json json_f64(const std::optional<double>& d);

template <WordEnum E>
void to_json(ordered_json& j, E e) {
    j = std::string(word(e));
}

void to_json(ordered_json& j, const VexloError& e);  // the user message, as a string

}  // namespace vexlo::core
