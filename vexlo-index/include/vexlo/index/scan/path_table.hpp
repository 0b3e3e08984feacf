// PathTable: paths as keys, each with a small value, for the hundreds of
// thousands of paths one walk of a library folder meets. All path texts live
// in one growing block and the slots are one open-addressed array, so adding
// a path costs no allocation of its own and a look-up reads two places in
// memory, where a hash map of strings allocates a node and a string for each
// path and follows pointers on every look-up.
//
// A plain single-threaded container, like the standard ones: concurrent reads
// are safe, a write needs the caller's own exclusion.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::index {

template <class Value>
class PathTable {
public:
    PathTable() = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Room for `n` paths of `text_bytes` bytes in all without growing.
    void reserve(std::size_t n, std::size_t text_bytes = 0) {
        entries_.reserve(n);
        text_.reserve(text_bytes);
        if (n * 2 > slots_.size()) rehash(capacity_for(n));
    }

    // Adds the path with the value unless it is there; the stored value and
    // whether it was added.
    std::pair<Value*, bool> emplace(std::string_view path, Value value = {}) {
        if ((entries_.size() + 1) * 2 > slots_.size()) rehash(capacity_for(entries_.size() + 1));
        const std::uint64_t h = hash_of(path);
        std::size_t at = h & (slots_.size() - 1);
        for (;; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t s = slots_[at];
            if (s == 0) break;
            Entry& e = entries_[s - 1];
            if (e.hash == h && key(e) == path) return {&e.value, false};
        }
        entries_.push_back(Entry{h, text_.size(), path.size(), std::move(value)});
        text_.append(path);
        slots_[at] = std::uint32_t(entries_.size());
        return {&entries_.back().value, true};
    }

    const Value* find(std::string_view path) const {
        if (entries_.empty()) return nullptr;
        const std::uint64_t h = hash_of(path);
        for (std::size_t at = h & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t s = slots_[at];
            if (s == 0) return nullptr;
            const Entry& e = entries_[s - 1];
            if (e.hash == h && key(e) == path) return &e.value;
        }
    }
    Value* find(std::string_view path) { return const_cast<Value*>(std::as_const(*this).find(path)); }
    bool contains(std::string_view path) const { return find(path) != nullptr; }

    // Each (path, value) in the order the paths were added.
    template <class F>
    void for_each(F&& f) const {
        for (const Entry& e : entries_) f(key(e), e.value);
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t offset;
        std::size_t length;
        Value value;
    };

    static std::uint64_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }
    static std::size_t capacity_for(std::size_t n) {
        std::size_t c = 16;
        while (c < n * 2) c *= 2;
        return c;
    }
    std::string_view key(const Entry& e) const { return std::string_view(text_).substr(e.offset, e.length); }

    void rehash(std::size_t capacity) {
        std::vector<std::uint32_t> slots(capacity, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = entries_[i].hash & (capacity - 1);
            while (slots[at] != 0) at = (at + 1) & (capacity - 1);
            slots[at] = std::uint32_t(i + 1);
        }
        slots_ = std::move(slots);
    }

    std::string text_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;  // 1 + index into entries_, 0 for a free slot
};

// A set of paths, such as the files one walk met.
class PathSet : public PathTable<bool> {
public:
    PathSet() = default;
    PathSet(std::initializer_list<std::string_view> paths) {
        for (const auto p : paths) insert(p);
    }
    // True when the path was not there yet.
    bool insert(std::string_view path) { return emplace(path, true).second; }
};

}  // namespace vexlo::index
