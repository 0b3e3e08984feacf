// SlideshowStore: the slideshows (their photos in order, or a live filter,
// their settings and switches) and the saved filter sets
// (slideshows/slideshows.cpp; records in core/slideshows.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body and every change is one transaction, so each of the
// switches (screen saver, daily desktop, daily lock screen) is on for at most
// one slideshow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct Slideshow;
struct FilterSet;
struct LiveFilter;
}  // namespace vexlo::core

namespace vexlo::index {

using core::Result;
using core::Status;

class SlideshowStore : public Store {
public:
    using Store::Store;

    // Names are trimmed and cut to 80 characters; a blank name fails. Every
    // slideshow answered carries its count of playable photos.
    Result<core::Slideshow> create_slideshow(const std::string& name, bool live,
                                             const std::optional<core::LiveFilter>& filter,
                                             const std::vector<std::int64_t>& ids) const;
    Result<std::vector<core::Slideshow>> slideshows() const;  // most recently used first
    Result<std::optional<core::Slideshow>> slideshow(std::int64_t id) const;
    Result<std::vector<std::int64_t>> slideshow_photo_ids(std::int64_t id) const;
    Result<std::vector<core::Photo>> slideshow_photos(std::int64_t id) const;
    // Writes the settings and switches; a switch turned on goes off on every other slideshow.
    Status save_slideshow(const core::Slideshow& show) const;
    Status touch_slideshow(std::int64_t id) const;
    Status delete_slideshow(std::int64_t id) const;
    Result<core::Slideshow> duplicate_slideshow(std::int64_t id, const std::string& name) const;
    // Without `at` the photos follow the others; with it they stand before the photo at that index.
    Status slideshow_add(std::int64_t id, const std::vector<std::int64_t>& ids, std::optional<std::uint64_t> at) const;
    Status slideshow_remove(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    Status slideshow_reorder(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    Status slideshow_replace(std::int64_t id, const std::vector<std::int64_t>& ids) const;
    // (daily desktop, daily lock screen).
    Result<std::pair<std::optional<core::Slideshow>, std::optional<core::Slideshow>>> daily_slideshows() const;
    Result<std::optional<core::Slideshow>> screen_saver_slideshow() const;
    // Turns the chosen switches off on every slideshow.
    Status clear_switches(bool desktop, bool lock, bool saver) const;
    Result<std::optional<core::FilterSet>> filter_set(std::int64_t id) const;
    Result<std::vector<core::FilterSet>> filter_sets() const;  // by name
    // Names are unique without regard to ASCII case; the filter's set_name becomes the name.
    Result<core::FilterSet> save_filter_set(const std::string& name, const core::LiveFilter& filter) const;
    Result<core::FilterSet> rename_filter_set(std::int64_t id, const std::string& name) const;
    Status delete_filter_set(std::int64_t id) const;
};

}  // namespace vexlo::index
