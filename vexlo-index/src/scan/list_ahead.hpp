// ListAhead: a sorted walk of a folder tree listed on a thread of its own, up
// to 131,072 items (about 20 MB) ahead of the thread that takes them, so that
// listing the folders overlaps the reading of the stored rows and the judging
// of each chunk: a few thousand ahead would stop the lister for as long as
// the stored rows of a big tree take to read. The items and their order are
// the walk's own.
//
// The lister also reads the size and time of the files the taker wants, right
// after listing their folder, as long as that is quick (a local, cached tree);
// once reads prove slow it leaves the rest to the taker's stat threads.
//
// One thread takes the items; the lister only reads the file system. When no
// thread can be had, the taker lists each item itself and reads no size. The
// destructor stops the lister and joins it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "vexlo/core/threads.hpp"
#include "vexlo/index/scan/walker.hpp"

namespace vexlo::index::scanner {

// An item of the walk, with the size and time (ms) of a wanted file when read.
struct Listed {
    walk::Item item;
    std::optional<std::pair<std::int64_t, std::int64_t>> stat;
};

class ListAhead {
public:
    using Wanted = std::function<bool(const walk::Entry&)>;

    ListAhead(const std::filesystem::path& root, Wanted wanted);
    ~ListAhead();
    ListAhead(const ListAhead&) = delete;
    ListAhead& operator=(const ListAhead&) = delete;

    // The next item of the walk, none at its end.
    std::optional<Listed> next();

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kBatchesAhead = 512;
    // Slow reads in one batch that leave the rest of the walk's to the taker.
    static constexpr std::size_t kSlowReads = 32;

    void list(std::stop_token stop);

    walk::Walk walk_;
    Wanted wanted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<Listed>> ready_;
    bool listed_ = false;  // the lister has handed over its last batch
    bool stopping_ = false;
    bool inline_ = false;  // no lister thread: next() lists
    std::vector<Listed> taking_;
    std::size_t taken_ = 0;
    core::ThreadGroup thread_{"scan"};
};

}  // namespace vexlo::index::scanner
