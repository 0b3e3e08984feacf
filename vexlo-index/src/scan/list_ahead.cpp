#include "scan/list_ahead.hpp"

#include <chrono>

#include "scan/stat_pool.hpp"

namespace vexlo::index::scanner {

ListAhead::ListAhead(const std::filesystem::path& root, Wanted wanted) : walk_(root, true), wanted_(std::move(wanted)) {
    if (!thread_.start("vexlo-list", [this](std::stop_token stop) { list(stop); })) inline_ = true;
}

ListAhead::~ListAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.stop();
}

void ListAhead::list(std::stop_token stop) {
    std::vector<Listed> batch;
    const auto hand_over = [&](bool last) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || stop.stop_requested() || ready_.size() < kBatchesAhead; });
        if (stopping_ || stop.stop_requested()) return false;
        if (!batch.empty()) ready_.push_back(std::move(batch));
        listed_ = last;
        changed_.notify_all();
        return true;
    };
    // Whatever ends the listing, the taker is told that nothing more comes.
    struct Ending {
        ListAhead& self;
        ~Ending() {
            std::lock_guard lock(self.mutex_);
            self.listed_ = true;
            self.changed_.notify_all();
        }
    } ending{*this};
    pool::FolderHandle folder;
    std::vector<std::string> paths;
    std::vector<std::size_t> at;
    bool quick = true;
    // The wanted files of a batch are read together, each timed: a read
    // slower than the stat threads' threshold that is one of many (a network
    // drive, a cold disk), not one that a busy machine held up, ends the
    // reading here for the rest of the walk.
    const auto read_sizes = [&] {
        if (!quick || paths.empty()) return;
        std::vector<pool::StatResult> read(paths.size());
        std::size_t slow = 0;
        std::size_t done = 0;
        for (; done < paths.size() && slow < kSlowReads; ++done) {
            const auto started = std::chrono::steady_clock::now();
            pool::stat_range(paths, done, done + 1, read, folder);
            if (std::chrono::steady_clock::now() - started > pool::StatPool::kSlowPerPath) ++slow;
        }
        quick = slow < kSlowReads;
        // A file whose size cannot be read, or that was not read, is left to
        // the taker, who counts it.
        for (std::size_t k = 0; k < done; ++k) batch[at[k]].stat = read[k];
        paths.clear();
        at.clear();
    };
    while (auto item = walk_.next()) {
        Listed listed{std::move(*item), std::nullopt};
        if (quick && listed.item && wanted_ && wanted_(*listed.item)) {
            paths.push_back(listed.item->path);
            at.push_back(batch.size());
        }
        batch.push_back(std::move(listed));
        if (batch.size() == kBatch) {
            read_sizes();
            if (!hand_over(false)) return;
            batch = {};
            batch.reserve(kBatch);
        }
    }
    read_sizes();
    hand_over(true);
}

std::optional<Listed> ListAhead::next() {
    if (inline_) {
        auto item = walk_.next();
        if (!item) return std::nullopt;
        return Listed{std::move(*item), std::nullopt};
    }
    if (taken_ == taking_.size()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || listed_; });
        if (ready_.empty()) return std::nullopt;
        taking_ = std::move(ready_.front());
        ready_.pop_front();
        taken_ = 0;
        changed_.notify_all();
    }
    return std::move(taking_[taken_++]);
}

}  // namespace vexlo::index::scanner
