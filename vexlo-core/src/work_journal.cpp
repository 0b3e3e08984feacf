#include "vexlo/core/work_journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <array>

#include "vexlo/core/unique_fd.hpp"

namespace vexlo::core {

namespace {

// Slot layout: magic (4 bytes), record length (4), checksum of length and
// record (8), then the record. A slot whose magic is neither kMagic nor
// kCrashed is free; a record whose checksum does not match was torn by a stop
// and is ignored.
constexpr std::size_t kSlotBytes = 8192;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::uint32_t kMagic = 0x314a5856;    // "VXJ1" little-endian
constexpr std::uint32_t kCrashed = 0x584a5856;  // "VXJX": the work of the crashing thread
// The file grows this many slots at a time, its blocks taken at once, so a
// full disk later still finds room for a record.
constexpr std::size_t kGrowSlots = 16;
constexpr auto kFlushAfter = std::chrono::seconds(1);

std::uint64_t checksum(std::uint32_t length, std::string_view record) {
    std::uint64_t h = 14695981039346656037ull ^ length;
    for (unsigned char c : record) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The failure of the last system call on the journal.
VexloError os_failure(const std::filesystem::path& file, const char* what) {
    return VexloError::from_errno(errno, file.string() + ": " + what);
}

// ---- crash flagging ----
//
// Each thread keeps where its open entries are, so that the crash handler,
// running on the crashing thread, can flag them with async-signal-safe
// writes alone. Deeper nesting than this goes unflagged.
struct ThreadWork {
    int fd;
    off_t offset;
};
constexpr int kNesting = 4;
thread_local ThreadWork t_work[kNesting];
thread_local volatile sig_atomic_t t_depth = 0;

void push_work(int fd, off_t offset) {
    if (t_depth >= kNesting) return;
    t_work[t_depth] = {fd, offset};
    std::atomic_signal_fence(std::memory_order_release);
    t_depth = t_depth + 1;
}

void pop_work(int fd, off_t offset) {
    for (int i = t_depth; i-- > 0;) {
        if (t_work[i].fd != fd || t_work[i].offset != offset) continue;
        for (int j = i; j + 1 < t_depth; ++j) t_work[j] = t_work[j + 1];
        t_depth = t_depth - 1;
        return;
    }
}

constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_before[NSIG];

extern "C" void flag_crashed_work(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    for (int i = 0; i < t_depth; ++i) {
        const std::uint32_t magic = kCrashed;
        [[maybe_unused]] const ssize_t n = ::pwrite(t_work[i].fd, &magic, sizeof magic, t_work[i].offset);
    }
    // What was there before (the default, or a sanitizer's) takes over: a
    // fault comes again as the instruction runs again; a sent signal (and
    // abort's) is raised again, to be taken once this returns.
    ::sigaction(sig, &g_before[sig], nullptr);
    if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = saved;
}

void catch_crashes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = flag_crashed_work;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int sig : kCrashSignals) ::sigaction(sig, &sa, &g_before[sig]);
    });
}

}  // namespace

struct WorkJournal::State {
    std::filesystem::path file;
    UniqueFd fd;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::vector<std::size_t> free;                      // slots to take, last first
    std::vector<std::optional<std::uint64_t>> written;  // per slot: the write count its record was written at
    std::vector<std::size_t> leftover_slots;
    std::size_t slots = 0;     // slots the file has room for
    std::uint64_t writes = 0;  // records written and slots cleared so far
    bool told = false;         // a refused record was logged

    // Under the mutex. Makes room for kGrowSlots more slots.
    bool grow() {
        const off_t from = off_t(slots * kSlotBytes), len = off_t(kGrowSlots * kSlotBytes);
        if (::fallocate(fd.get(), 0, from, len) != 0 && errno != EOPNOTSUPP) return false;
        if (::ftruncate(fd.get(), from + len) != 0) return false;
        for (std::size_t i = slots + kGrowSlots; i-- > slots;) free.push_back(i);
        slots += kGrowSlots;
        written.resize(slots);
        return true;
    }

    // Under the mutex: the first refusal is logged, the later ones are not.
    void refused(const std::string& why) {
        if (told) return;
        told = true;
        std::fprintf(stderr, "[journal] %s: work goes on unrecorded\n", why.c_str());
    }

    bool clear(std::size_t slot) {
        const char zeros[kHeaderBytes] = {};
        return ::pwrite(fd.get(), zeros, sizeof zeros, off_t(slot * kSlotBytes)) == ssize_t(sizeof zeros);
    }

    void release(std::size_t slot) {
        std::lock_guard lock(mutex);
        ++writes;
        if (!clear(slot)) {
            // The slot keeps a record of work that ended: the next start
            // would take it for a stop. Keep it out of use; say so.
            refused(os_failure(file, "a finished record cannot be cleared").text());
            written[slot].reset();
            return;
        }
        written[slot].reset();
        free.push_back(slot);
    }

    // Flushes once a record has stayed from one look to the next, a second
    // apart; short work is never flushed.
    void flush_loop(std::stop_token token) {
        std::uint64_t seen = 0, flushed = 0;
        std::unique_lock lock(mutex);
        while (!token.stop_requested()) {
            wake.wait_for(lock, token, kFlushAfter, [] { return false; });
            if (token.stop_requested()) break;
            bool lasting = false;
            for (const auto& w : written)
                if (w && *w < seen) lasting = true;
            const std::uint64_t now = writes;
            if (lasting && flushed < now) {
                lock.unlock();
                if (::fdatasync(fd.get()) == 0) flushed = now;
                lock.lock();
            }
            seen = now;
        }
    }
};

Result<std::unique_ptr<WorkJournal>> WorkJournal::open(const std::filesystem::path& file) {
    auto state = std::make_shared<State>();
    state->file = file;
    state->fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state->fd) return fail(os_failure(file, "cannot open the journal"));
    if (::flock(state->fd.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(os_failure(file, "the journal is in use by another process"));
    struct stat st {};
    if (::fstat(state->fd.get(), &st) != 0) return fail(os_failure(file, "cannot read the journal"));

    // What the last run left; a slot cut short by the end of the file is torn.
    std::vector<Leftover> leftovers;
    const std::size_t old_slots = std::size_t(st.st_size) / kSlotBytes;
    std::vector<char> slot(kSlotBytes);
    for (std::size_t i = 0; i < old_slots; ++i) {
        const ssize_t got = ::pread(state->fd.get(), slot.data(), kSlotBytes, off_t(i * kSlotBytes));
        if (got < ssize_t(kHeaderBytes)) continue;
        std::uint32_t magic = 0, length = 0;
        std::uint64_t sum = 0;
        std::memcpy(&magic, slot.data(), 4);
        std::memcpy(&length, slot.data() + 4, 4);
        std::memcpy(&sum, slot.data() + 8, 8);
        if ((magic != kMagic && magic != kCrashed) || length > kMaxRecord || std::size_t(got) < kHeaderBytes + length)
            continue;
        const std::string_view record(slot.data() + kHeaderBytes, length);
        if (checksum(length, record) != sum) continue;
        leftovers.push_back(Leftover{std::string(record), magic == kCrashed});
        state->leftover_slots.push_back(i);
    }

    // Room for the slots there are, the leftovers' kept out of use.
    {
        std::lock_guard lock(state->mutex);
        const std::size_t slots = (old_slots + kGrowSlots - 1) / kGrowSlots * kGrowSlots;
        if (slots == 0) {
            if (!state->grow()) return fail(os_failure(file, "cannot make room in the journal"));
        } else {
            if (std::size_t(st.st_size) < slots * kSlotBytes &&
                ::ftruncate(state->fd.get(), off_t(slots * kSlotBytes)) != 0)
                return fail(os_failure(file, "cannot make room in the journal"));
            state->slots = slots;
            state->written.resize(slots);
            for (std::size_t i = slots; i-- > 0;)
                if (std::find(state->leftover_slots.begin(), state->leftover_slots.end(), i) ==
                    state->leftover_slots.end())
                    state->free.push_back(i);
        }
    }

    catch_crashes();
    std::unique_ptr<WorkJournal> journal(new WorkJournal(state, std::move(leftovers)));
    if (auto started = journal->threads_.start("vexlo-journal", [state](std::stop_token t) { state->flush_loop(t); });
        !started)
        return fail(started.error());
    return journal;
}

WorkJournal::WorkJournal(std::shared_ptr<State> state, std::vector<Leftover> leftovers)
    : state_(std::move(state)), leftovers_(std::move(leftovers)) {}

WorkJournal::~WorkJournal() { threads_.stop(); }

Status WorkJournal::settle() {
    std::lock_guard lock(state_->mutex);
    while (!state_->leftover_slots.empty()) {
        const std::size_t slot = state_->leftover_slots.back();
        if (!state_->clear(slot)) return fail(os_failure(state_->file, "cannot clear the journal"));
        ++state_->writes;
        state_->free.push_back(slot);
        state_->leftover_slots.pop_back();
    }
    leftovers_.clear();
    return {};
}

WorkJournal::Entry WorkJournal::begin(std::string_view record) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (record.size() > kMaxRecord) {
        s.refused(s.file.string() + ": a record of " + std::to_string(record.size()) + " bytes is too long");
        return {};
    }
    if (s.free.empty() && !s.grow()) {
        s.refused(os_failure(s.file, "cannot make room in the journal").text());
        return {};
    }
    const std::size_t slot = s.free.back();
    std::vector<char> buf(kHeaderBytes + record.size());
    const std::uint32_t length = std::uint32_t(record.size());
    const std::uint64_t sum = checksum(length, record);
    std::memcpy(buf.data(), &kMagic, 4);
    std::memcpy(buf.data() + 4, &length, 4);
    std::memcpy(buf.data() + 8, &sum, 8);
    std::memcpy(buf.data() + kHeaderBytes, record.data(), record.size());
    if (::pwrite(s.fd.get(), buf.data(), buf.size(), off_t(slot * kSlotBytes)) != ssize_t(buf.size())) {
        s.refused(os_failure(s.file, "cannot write the journal").text());
        // A part may have landed: the slot is cleared before it is used again.
        s.clear(slot);
        return {};
    }
    s.free.pop_back();
    s.written[slot] = s.writes++;
    push_work(s.fd.get(), off_t(slot * kSlotBytes));
    return Entry(state_, slot);
}

WorkJournal::Entry::Entry(Entry&& other) noexcept : state_(std::move(other.state_)), slot_(other.slot_) {}

WorkJournal::Entry& WorkJournal::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
        slot_ = other.slot_;
    }
    return *this;
}

void WorkJournal::Entry::end() {
    if (!state_) return;
    pop_work(state_->fd.get(), off_t(slot_ * kSlotBytes));
    state_->release(slot_);
    state_.reset();
}

}  // namespace vexlo::core
