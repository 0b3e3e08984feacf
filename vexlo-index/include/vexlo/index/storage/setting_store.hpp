// SettingStore: the library's settings (key and text value) and the date
// rules kept among them, applied to the stored capture times
// (storage/settings.cpp, storage/library_dates.cpp; core/dates.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body; set_settings and apply_date_rules write in one
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core::dates {
struct DateRules;
struct DateSummary;
}  // namespace vexlo::core::dates

namespace vexlo::index {

using core::Result;
using core::Status;
namespace dates = core::dates;

class SettingStore : public Store {
public:
    using Store::Store;

    Result<std::optional<std::string>> get_setting(const std::string& key) const;
    Status set_setting(const std::string& key, const std::string& value) const;
    // Every (key, value) in one transaction: a failure stores none of them.
    Status set_settings(const std::vector<std::pair<std::string, std::string>>& values) const;
    dates::DateRules date_rules() const;  // defaults when absent or unreadable
    Status set_date_rules(const dates::DateRules& rules) const;
    Result<std::uint64_t> apply_date_rules(const dates::DateRules& rules) const;
    Result<dates::DateSummary> date_summary(const dates::DateRules& rules) const;
};

}  // namespace vexlo::index
