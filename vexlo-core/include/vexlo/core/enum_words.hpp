// The words by which an enum travels in JSON and in stored texts.
//
// An enum opts in by specialising EnumWords with its words in declared order
// (the enum's numeric values must be 0, 1, 2, ... in that order). It then gets
// word(), from_word() and, through json.hpp, strict JSON reading.
// Pure constants: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vexlo::core {

template <class E>
struct EnumWords;  // static constexpr std::array<std::string_view, N> words;

template <class E>
concept WordEnum = requires {
    EnumWords<E>::words;
};

template <WordEnum E>
constexpr std::string_view word(E e) {
    return EnumWords<E>::words[static_cast<std::size_t>(e)];
}

// Exact, case-sensitive match of one of the words.
template <WordEnum E>
constexpr std::optional<E> from_word(std::string_view w) {
    const auto& words = EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == w) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace vexlo::core
