/*
 * Builds JSON text in out_ piece by piece and places the commas itself. Values and keys go through
 * separate(), which looks at first_, one flag per open container, and at after_key_. The caller
 * must pair each begin with its end and, inside an object, write a key before each value.
 */
#include "vexlo/core/json_write.hpp"

#include <charconv>

#include "vexlo/core/json_records.hpp"

namespace vexlo::core::json {

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    // In [1,2] the 1 clears the flag and gets no comma; the 2 finds it cleared and gets one.
    if (first_.back())
        first_.back() = false;
    else
        out_ += ',';
}

void Writer::null() {
    separate();
    out_ += "null";
}

void Writer::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

// NaN and infinities come out as null, since JSON cannot express them.
void Writer::number(double d) { raw(dump(json_f64(d))); }

void Writer::number_f32(float f) { raw(dump(json_f32(f))); }

void Writer::string(std::string_view s) { raw(dump(ordered_json(std::string(s)))); }

void Writer::raw(std::string_view json_text) {
    separate();
    out_ += json_text;
}

void Writer::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    first_.pop_back();
    out_ += ']';
}

void Writer::begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
}

void Writer::end_object() {
    first_.pop_back();
    out_ += '}';
}

void Writer::key(std::string_view k) {
    string(k);
    out_ += ':';
    // Set after string(), which needs its own comma; the value that follows then gets none.
    after_key_ = true;
}

}  // namespace vexlo::core::json
