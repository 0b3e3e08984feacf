/*
 * Keeps count of files that must first be fetched from a cloud drive and of how long readers wait
 * for them. watch and watch_with register a path with a CloudMeter and return a Wait, whose
 * destructor reports the arrival. Waits for one path share a single entry with a watcher count, so
 * a file is counted once while it is being waited for. Entries and totals are guarded by the
 * meter's mutex, and snapshot() hands out a copy.
 */
#include "vexlo/index/cloud/cloud_status.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "vexlo/core/utf8.hpp"

namespace vexlo::index::cloud {
namespace {

std::uint64_t ms_since(std::chrono::steady_clock::time_point t) {
    const auto d = std::chrono::steady_clock::now() - t;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters stay intact and the locale
// plays no part.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<Wait> register_wait(CloudMeter& m, const fs::path& path) {
    struct stat st {};
    // A failed stat does not prevent the wait; the file is then counted with 0 bytes.
    const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::string name = core::lossy_utf8(path.filename().native());
    const std::uint64_t id = m.found_at(path, std::move(name), source_of(path), size);
    return std::optional<Wait>(std::in_place, m, id, size);
}

}  // namespace

// A path already waiting only gains a watcher and returns the existing id; the totals and the size
// first recorded stay as they are.
std::uint64_t CloudMeter::found_at(const fs::path& path, std::string name, std::string_view source,
                                   std::uint64_t size) {
    std::lock_guard lock(mutex_);
    for (Waiting& w : entries_) {
        if (w.path == path) {
            ++w.watchers;
            return w.id;
        }
    }
    ++totals_.found;
    totals_.bytes_found += size;
    const std::uint64_t id = ++last_id_;
    entries_.push_back(Waiting{std::move(name), path, std::chrono::steady_clock::now(), source, id, size, 1});
    return id;
}

// With three watchers, the first two calls only lower the count; the third adds the arrival, with
// its own size and waiting time, and removes the entry. An unknown id is ignored.
void CloudMeter::arrived(std::uint64_t id, std::uint64_t size, std::uint64_t waited_ms) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Waiting& w) { return w.id == id; });
    if (it == entries_.end()) return;
    if (it->watchers >= 2) {
        --it->watchers;
        return;
    }
    ++totals_.arrived;
    totals_.bytes_arrived += size;
    totals_.longest_wait_ms = std::max(totals_.longest_wait_ms, waited_ms);
    std::erase_if(entries_, [&](const Waiting& w) { return w.id == id; });
}

void CloudMeter::add_bytes_read(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    totals_.bytes_read += bytes;
}

// Waiting times are worked out at the moment of the call. The list runs from the largest file
// down, and among equal sizes from the longest wait.
CloudCounts CloudMeter::snapshot() const {
    std::lock_guard lock(mutex_);
    CloudCounts out = totals_;
    out.waiting.clear();
    out.waiting_now = entries_.size();
    for (const Waiting& w : entries_) {
        const std::uint64_t waited = ms_since(w.since);
        out.longest_waiting_ms = std::max(out.longest_waiting_ms, waited);
        out.waiting.push_back(WaitingFile{w.name, w.source, w.size, waited});
    }
    std::stable_sort(out.waiting.begin(), out.waiting.end(), [](const WaitingFile& a, const WaitingFile& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.waited_ms > b.waited_ms;
    });
    return out;
}

// Runs however the scope is left, so an early return also ends the wait. The meter must outlive
// its waits, as only a pointer to it is kept.
Wait::~Wait() {
    if (meter_) meter_->arrived(id_, size_, ms_since(start_));
}

bool is_online_only(const fs::path&) {
    // The placeholder bit lives in st_flags, which Linux does not have: cloud
    // drives mounted here fetch inside the file system and look like local files.
    return false;
}

// The first matching part from the root decides, and a prefix is enough: a folder called "OneDrive
// - Work" counts as OneDrive. The file's own name is tested too.
std::string_view source_of(const fs::path& path) {
    for (const fs::path& part : path) {
        const std::string c = ascii_lower(core::lossy_utf8(part.native()));
        if (c.starts_with("onedrive")) return kOneDrive;
        if (c.starts_with("icloud")) return kICloud;
        if (c.starts_with("google drive") || c.starts_with("googledrive")) return kGoogleDrive;
    }
    return kOther;
}

// Built on first use, and only once even when several threads call together.
CloudMeter& meter() {
    static CloudMeter instance;
    return instance;
}

std::optional<Wait> watch(const fs::path& path) {
    if (!is_online_only(path)) return std::nullopt;
    return register_wait(meter(), path);
}

// The caller supplies the test, so waits can be registered even where is_online_only is constantly
// false. An empty test means no wait.
std::optional<Wait> watch_with(CloudMeter& m, const fs::path& path, const OnlineOnlyTest& test) {
    if (!test || !test(path)) return std::nullopt;
    return register_wait(m, path);
}

// A file already local but inside a known cloud folder is still described, with `online` false;
// only a local file from no known source gives nothing.
std::optional<CloudFile> describe(const fs::path& path) {
    const bool online = is_online_only(path);
    const std::string_view source = source_of(path);
    if (source == kOther && !online) return std::nullopt;
    return CloudFile{source, online, std::nullopt};
}

}  // namespace vexlo::index::cloud
