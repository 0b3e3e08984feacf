/*
 * Lets three writers and two readers use the same library at once, then checks that no call failed
 * and no row was lost. Threads only count failures in an atomic; the expectations run after every
 * thread is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_library.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

class Concurrency : public testing::LibraryTest {};

TEST_F(Concurrency, WritersAndReadersOnManyThreadsShareOneHandle) {
    const auto f = folder();
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w, copy = db()] {
            for (int i = 0; i < 150; ++i) {
                core::PhotoMeta m;
                m.taken_at = 1'700'000'000 + i;
                // The writer's number is part of the path, so no two upserts meet: 3 * 150 = 450
                // rows.
                if (!PhotoStore(copy).upsert_photo(f, "/photos/" + std::to_string(w) + "-" + std::to_string(i), 1, 1,
                                                   m))
                    ++failures;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, copy = db()] {
            while (writing) {
                auto max = PhotoStore(copy).max_photo_id();
                if (!max) ++failures;
                if (max && *max > 0) {
                    auto p = PhotoStore(copy).get_photo(*max);
                    // Nothing deletes rows here, so the highest id just read must still be found.
                    if (!p || !*p) ++failures;
                }
                if (!BrowseStore(copy).list_photos_in({}, 0, 50) || !BrowseStore(copy).count_photos_in({})) ++failures;
            }
        });
    }
    // Writers are joined first and the flag cleared after, because readers loop until it is false;
    // joining a reader earlier would hang.
    for (int w = 0; w < 3; ++w) threads[static_cast<std::size_t>(w)].join();
    writing = false;
    for (auto& t : threads) {
        // The writers are already joined, and joining them again would throw.
        if (t.joinable()) t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(BrowseStore(db()).count_photos_in({}).value(), 450);
}

}  // namespace
}  // namespace vexlo::index
