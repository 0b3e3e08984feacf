/*
 * Answers for each library folder whether it is "ok", "missing" or "disconnected", without letting
 * a hung mount block the caller for longer than one deadline. FolderProbes::states runs one thread
 * per path and gathers the words through Slots; the set in Shared keeps a path that is still
 * blocked from getting a second thread. ScanProblems keeps the ids of folders whose scan had
 * trouble, and its apply turns their "ok" into "error" afterwards.
 */
#include "vexlo/app/scan/folder_states.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "vexlo/app/scan/drives.hpp"
#include "vexlo/core/cloudlib.hpp"

namespace vexlo::app {

namespace {

constexpr const char* kOk = "ok";
constexpr const char* kMissing = "missing";
constexpr const char* kDisconnected = "disconnected";

bool can_stat(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The answer slot of one probe; the thread may outlive the command.
struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> word;
};

}  // namespace

struct FolderProbes::Shared {
    std::mutex mu;
    std::unordered_set<std::string> in_flight;
};

// The volume root is tested before the folder itself, since on an unplugged drive both are gone: a
// path under /media/usb whose root cannot be read is "disconnected", while the same path under a
// readable root is "missing". Cloud paths are answered without touching the disk.
std::string folder_state_with(std::string_view path, const std::vector<std::string>& volume_folders) {
    if (core::cloudlib::is_cloud(path)) return kOk;
    if (auto volume = drives::removable_root(path, volume_folders); volume && !can_stat(volume->root))
        return kDisconnected;
    if (!can_stat(std::string(path))) return kMissing;
    return kOk;
}

std::string folder_state_with(std::string_view path) { return folder_state_with(path, drives::volume_folders()); }

FolderProbes::FolderProbes(Probe probe, std::chrono::milliseconds deadline)
    : probe_(std::move(probe)), deadline_(deadline), shared_(std::make_shared<Shared>()) {}

FolderProbes::~FolderProbes() = default;

std::size_t FolderProbes::outstanding() const {
    std::lock_guard lock(shared_->mu);
    return shared_->in_flight.size();
}

std::vector<FolderState> FolderProbes::states(const std::vector<core::Folder>& folders) const {
    std::vector<std::shared_ptr<Slot>> slots(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& path = folders[i].path;
        {
            std::lock_guard lock(shared_->mu);
            // An earlier probe of this path is still blocked: do not add another.
            if (!shared_->in_flight.insert(path).second) continue;
        }
        auto slot = std::make_shared<Slot>();
        // The thread owns copies or shared pointers of what it uses and nothing from the caller's
        // stack, so states can return while the probe is still blocked.
        auto started = threads_.start("folder-probe", [shared = shared_, probe = probe_, path, slot](std::stop_token) {
            std::optional<std::string> word;
            try {
                word = probe(path);
            } catch (...) {
            }
            {
                // Released before the word is published; otherwise a caller that has its answer
                // and asks again at once could still find the path in flight and get
                // "disconnected". A probe that throws also gets here and leaves no word.
                std::lock_guard lock(shared->mu);
                shared->in_flight.erase(path);
            }
            std::lock_guard lock(slot->mu);
            slot->word = word.value_or(kDisconnected);
            slot->cv.notify_all();
        });
        if (started) {
            slots[i] = std::move(slot);
        } else {
            // No thread for this folder: it answers "disconnected" like a hung one.
            std::lock_guard lock(shared_->mu);
            shared_->in_flight.erase(path);
        }
    }

    // One moment shared by all folders, so the waits do not add up: with a deadline of 2 s, five
    // hung folders cost 2 s, not 10.
    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    std::vector<FolderState> out;
    out.reserve(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::string word = kDisconnected;
        if (const auto& slot = slots[i]) {
            std::unique_lock lock(slot->mu);
            // Once the deadline has passed this still checks the word, so finished probes late in
            // the list are not lost.
            slot->cv.wait_until(lock, deadline, [&] { return slot->word.has_value(); });
            if (slot->word) word = *slot->word;
        }
        out.push_back({folders[i].id, std::move(word)});
    }
    return out;
}

void ScanProblems::mark(std::int64_t folder_id) {
    std::lock_guard lock(mu_);
    if (std::find(ids_.begin(), ids_.end(), folder_id) == ids_.end()) ids_.push_back(folder_id);
}

void ScanProblems::clear(std::int64_t folder_id) {
    std::lock_guard lock(mu_);
    std::erase(ids_, folder_id);
}

bool ScanProblems::has(std::int64_t folder_id) const {
    std::lock_guard lock(mu_);
    return std::find(ids_.begin(), ids_.end(), folder_id) != ids_.end();
}

// Replaces "ok" alone; "missing" and "disconnected" say more about the folder than an old scan
// problem does.
void ScanProblems::apply(std::vector<FolderState>& states) const {
    std::lock_guard lock(mu_);
    for (FolderState& s : states)
        if (s.state == kOk && std::find(ids_.begin(), ids_.end(), s.id) != ids_.end()) s.state = "error";
}

std::shared_ptr<ScanProblems> no_scan_problems() { return std::make_shared<ScanProblems>(); }

std::shared_ptr<FolderProbes> standard_folder_probes() {
    return std::make_shared<FolderProbes>([](const std::string& path) { return folder_state_with(path); });
}

}  // namespace vexlo::app
