// Shared check of the test tables that read JSON texts.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "vexlo/core/json.hpp"

// error null: the text must read (and equal want when given);
// else it must fail with exactly that reader text.
template <class T>
void expect_read(std::string_view text, const std::optional<T>& want, const char* error) {
    auto r = vexlo::core::json::read_text<T>(text);
    if (error == nullptr) {
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
        if constexpr (std::equality_comparable<T>) {
            if (want) {
                EXPECT_EQ(*r, *want) << text;
            }
        }
    } else {
        ASSERT_FALSE(r.has_value()) << "read fine: " << text;
        EXPECT_EQ(r.error().kind(), vexlo::core::VexloError::Kind::Invalid);
        EXPECT_EQ(r.error().text(), error) << text;
    }
}
