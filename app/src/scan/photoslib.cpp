/*
 * Offers the system photo library as a cloud provider: assets become library items, originals or
 * JPEG previews are written to a file, and changes lead to a rescan. The backend answers through
 * handlers that may fire later, so Answer turns each into a blocking wait with a time limit.
 * Photos checks access before it lists or fetches. PhotosBridge holds the backend, the provider
 * and one observer; a change goes through its Debounce to a callback that finds the library's
 * folder and requests a scan.
 */
#include "vexlo/app/scan/photoslib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/image/resample.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::photoslib {

namespace {

using core::VexloError;
using namespace std::chrono_literals;

// When this passes without an answer, ask_access returns false, the same as for a refusal.
constexpr auto kAccessWait = 300s;
// One original or preview can block the thread that called fetch for this long, 30 minutes.
constexpr auto kFileWait = 1800s;
constexpr int kPreviewQuality = 85;

// One answer from a system handler. Every copy of the handler shares one
// sender; when the last copy goes without sending, the wait ends at once.
// A handler that answers after the wait ended is ignored.
template <class T>
class Answer {
    // Owned jointly by the Answer and its handlers, so a handler that fires after the Answer is
    // gone still locks a live mutex.
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<T> value;
        bool dropped = false;
    };
    struct Sender {
        explicit Sender(std::shared_ptr<State> s) : state(std::move(s)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        std::shared_ptr<State> state;
        // Runs when the last copy of the handler is destroyed. After a send this changes nothing
        // for the waiter, because the value is already there.
        ~Sender() {
            std::lock_guard lock(state->mu);
            state->dropped = true;
            state->cv.notify_all();
        }
        void send(T v) {
            std::lock_guard lock(state->mu);
            // The first answer stays; a second one does not replace it.
            if (!state->value) state->value = std::move(v);
            state->cv.notify_all();
        }
    };

public:
    std::function<void(T)> handler() {
        // std::function needs a copyable target, so the Sender sits behind a shared_ptr. Call
        // handler() once per Answer: a second handler would have its own Sender, and dropping
        // either one would end the wait.
        auto sender = std::make_shared<Sender>(state_);
        return [sender](T v) { sender->send(std::move(v)); };
    }
    // The answer, or none when the time passed or the handler went unanswered.
    std::optional<T> wait(std::chrono::seconds limit) {
        std::unique_lock lock(state_->mu);
        // The predicate also catches an answer that came before the wait began, as from a backend
        // that calls the handler at once, and it ignores spurious wake-ups.
        state_->cv.wait_for(lock, limit, [&] { return state_->value.has_value() || state_->dropped; });
        // Moving out leaves the optional engaged with a moved-from value, so an Answer is good for
        // one wait.
        return std::move(state_->value);
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Truncated towards zero, NaN as 0, out-of-range values saturated.
std::int64_t truncated(double v) {
    if (std::isnan(v)) return 0;
    // The limit lies just below 2^63, about 9.22e18, because casting a double outside the int64
    // range is undefined behaviour.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(v);
}

// Seconds east of GMT of the local time zone at that moment.
std::int64_t local_offset_at(std::int64_t unix_secs) {
    const std::time_t t = std::time_t(unix_secs);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return 0;
    // Daylight saving at that moment is included, so the same zone can give 3600 in winter and
    // 7200 in summer.
    return tm.tm_gmtoff;
}

// Trailing line breaks go before inner ones become spaces, so none of them turns into a space at
// the end.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The picture fitted within the preview edge as JPEG bytes; none (logged) when
// there is no picture or it cannot be encoded.
std::optional<std::vector<std::uint8_t>> preview_jpeg(const ImageAnswer& answer) {
    const image::Picture* picture = answer.picture ? &*answer.picture : nullptr;
    if (picture && picture->width > 0 && picture->height > 0 && picture->valid()) {
        std::optional<image::Picture> fitted;
        // Pictures are only ever shrunk: one that fits the edge on both sides is encoded as it is.
        if (picture->width > kPreviewEdge || picture->height > kPreviewEdge) {
            const auto [w, h] =
                image::resample::fit_within(picture->width, picture->height, kPreviewEdge, kPreviewEdge);
            fitted = image::resample::area_shrink(*picture, w, h);
        }
        auto bytes = image::jpeg::encode(fitted ? *fitted : *picture, kPreviewQuality);
        if (bytes && !bytes->empty()) return std::move(*bytes);
    }
    const std::string why = !answer.info          ? "no details"
                            : !answer.info->error ? "no error given"
                                                  : one_line(*answer.info->error);
    std::fprintf(stderr, "[photos] no picture (image %s): %s\n",
                 answer.picture ? "present, could not be turned into a JPEG" : "missing", why.c_str());
    return std::nullopt;
}

// Replaces the file's contents. One write may take only part of the bytes, so the loop goes on
// from where the last one ended.
core::Status write_bytes(const std::filesystem::path& destination, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return core::fail(VexloError::invalid(VexloError::errno_text(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before it wrote anything, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close can change it. A write that returns 0 sets no errno, so
            // EIO is reported for it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return core::fail(VexloError::invalid(VexloError::errno_text(err)));
        }
        done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return core::fail(VexloError::invalid(VexloError::errno_text(errno)));
    return {};
}

}  // namespace

bool allowed(Access access) { return access == Access::Authorized || access == Access::Limited; }

// Index of the first photo or video resource, or 0 when there are only other types. item_of and
// fetch both choose through this, so the listed name and size describe the resource that fetch
// writes.
std::optional<std::size_t> original_resource(const Asset& asset) {
    for (std::size_t i = 0; i < asset.resources.size(); ++i)
        if (asset.resources[i].type == kResourcePhoto || asset.resources[i].type == kResourceVideo) return i;
    if (!asset.resources.empty()) return 0;
    return std::nullopt;
}

// None for an asset that is neither image nor video, or that has no resource at all; list passes
// over those.
std::optional<core::cloudlib::Item> item_of(const Asset& asset) {
    if (asset.media_type != kMediaImage && asset.media_type != kMediaVideo) return std::nullopt;
    const auto resource = original_resource(asset);
    if (!resource) return std::nullopt;
    const Resource& r = asset.resources[*resource];
    const bool video = asset.media_type == kMediaVideo;

    core::cloudlib::Item item;
    item.id = asset.local_id;
    item.name = r.original_filename;
    item.kind = video ? core::MediaKind::Video : core::MediaKind::Photo;
    item.size = r.file_size.value_or(0);
    // Dates come in seconds and mtime is in milliseconds, so 12.5 becomes 12500. The creation date
    // is used only when there is no modification date; with neither, the field keeps its default.
    if (asset.modification_date)
        item.mtime_ms = truncated(*asset.modification_date * 1000);
    else if (asset.creation_date)
        item.mtime_ms = truncated(*asset.creation_date * 1000);
    if (asset.creation_date) {
        const std::int64_t secs = truncated(*asset.creation_date);
        // This is local wall-clock time written as seconds, not a Unix time: 1000 in a zone one
        // hour east becomes 4600. The zone is this computer's.
        item.taken = secs + local_offset_at(secs);
    }
    item.width = asset.pixel_width;
    item.height = asset.pixel_height;
    if (video) item.duration_ms = truncated(asset.duration * 1000);
    if (asset.location) {
        // A position of exactly 0, 0 counts as no location, and so does one outside the range of
        // latitude or longitude.
        const auto [lat, lon] = *asset.location;
        // NaN fails both range tests.
        if (std::abs(lat) <= 90 && std::abs(lon) <= 180 && !(lat == 0 && lon == 0)) item.location = asset.location;
    }
    return item;
}

Photos::Photos(std::shared_ptr<PhotosBackend> backend) : backend_(std::move(backend)) {}

std::string Photos::name() const { return std::string(kProviderName); }

// Puts the question to the user only while access is undetermined, and then blocks until the
// answer or kAccessWait. False means refused or unanswered; an error means that the question could
// not be asked.
core::Result<bool> Photos::ask_access() {
    switch (backend_->access()) {
        case Access::Authorized:
        case Access::Limited: return true;
        case Access::Restricted:
        case Access::Denied: return false;
        case Access::NotDetermined: break;
        default: return false;
    }
    if (!backend_->can_request_access()) return core::fail(VexloError::invalid(std::string(kCannotAsk)));
    Answer<Access> answer;
    backend_->request_access(answer.handler());
    const auto got = answer.wait(kAccessWait);
    return got && allowed(*got);
}

core::Status Photos::check_access() {
    // This test comes first so that a computer without a library gets the unavailable error rather
    // than the sentence about permission.
    if (!backend_->has_library()) return core::fail(core::cloudlib::unavailable(kProviderName));
    auto ok = ask_access();
    if (!ok) return core::fail(ok.error());
    if (!*ok) return core::fail(VexloError::invalid(std::string(kNotAllowed)));
    return {};
}

core::Status Photos::list(const std::function<bool(const core::cloudlib::Item&)>& on_item) {
    if (auto ok = check_access(); !ok) return ok;
    backend_->each_asset([&](const Asset& asset) {
        const auto item = item_of(asset);
        // An asset without an item answers true, so only on_item can return false to the backend.
        return !item || on_item(*item);
    });
    // The result is also ok when on_item returned false; a caller that stops the listing has to
    // remember that itself.
    return {};
}

core::Status Photos::fetch(const std::string& id, bool original, const std::filesystem::path& destination) {
    if (auto ok = check_access(); !ok) return ok;
    const auto asset = backend_->asset(id);
    if (!asset) return core::fail(VexloError::invalid(std::string(kGone)));

    if (original) {
        const auto resource = original_resource(*asset);
        if (!resource) return core::fail(VexloError::invalid(std::string(kNoFile)));
        // Two layers of optional: the outer one is empty when no answer came, and the inner one
        // holds an error text, or nothing on success.
        Answer<std::optional<std::string>> answer;
        backend_->write_resource(id, *resource, destination, answer.handler());
        const auto got = answer.wait(kFileWait);
        if (!got) return core::fail(VexloError::invalid(std::string(kTooLong)));
        if (*got) return core::fail(VexloError::invalid(std::string(kFileFailed) + one_line(**got)));
        return {};
    }

    Answer<std::vector<std::uint8_t>> answer;
    // When no JPEG can be made, nothing is sent. The wait then ends as soon as the last copy of
    // the handler is released, not at the full limit.
    backend_->request_image(id, kPreviewEdge, kPreviewEdge, [send = answer.handler()](ImageAnswer image) {
        if (auto bytes = preview_jpeg(image)) send(std::move(*bytes));
    });
    const auto bytes = answer.wait(kFileWait);
    if (!bytes || bytes->empty()) return core::fail(VexloError::invalid(std::string(kNoPicture)));
    return write_bytes(destination, *bytes);
}

// ---- the bridge and its observer ---------------------------------------------

struct PhotosBridge::Observer {
    std::shared_ptr<Debounce> quiet;
    // Kept here because the backend receives only a weak_ptr to it; without this owner the
    // callback would be gone once watch returns.
    std::shared_ptr<const std::function<void()>> on_change;
};

PhotosBridge::PhotosBridge(std::shared_ptr<PhotosBackend> backend) : PhotosBridge(std::move(backend), Options{}) {}

// provider_ is built from backend_, so backend_ has to be declared first in the class.
PhotosBridge::PhotosBridge(std::shared_ptr<PhotosBackend> backend, Options options)
    : backend_(std::move(backend)), provider_(std::make_shared<Photos>(backend_)), options_(std::move(options)) {}

PhotosBridge::~PhotosBridge() { stop(); }

// May be called repeatedly: without access it registers nothing, and once an observer exists it
// returns early. A call made before access was granted can therefore be followed by one that
// succeeds.
void PhotosBridge::watch(std::function<void()> rescan) {
    auto quiet = std::make_shared<Debounce>(options_.clock);
    const auto wait = options_.quiet;
    // The callback holds the Debounce weakly and so does not keep it alive; a change that arrives
    // after it is gone returns at the failed lock.
    auto on_change = std::make_shared<const std::function<void()>>(
        [weak = std::weak_ptr<Debounce>(quiet), wait, rescan = std::move(rescan)] {
            auto q = weak.lock();
            if (!q) return;
            if (auto poked = q->poke(wait, rescan); !poked)
                std::fprintf(stderr, "[photos] the rescan after a change cannot wait: %s\n",
                             poked.error().log_form().c_str());
        });
    if (!allowed(backend_->access())) return;
    // The lock spans both the check and the store, so two simultaneous calls register one
    // observer.
    std::lock_guard lock(slot_mu_);
    if (observer_) return;
    backend_->observe_changes(on_change);
    observer_ = std::make_shared<Observer>(Observer{std::move(quiet), std::move(on_change)});
}

bool PhotosBridge::watching() const {
    std::lock_guard lock(slot_mu_);
    return observer_ != nullptr;
}

// The pointer is copied out under the lock and the Debounce stopped after it, so slot_mu_ is not
// held during that call. observer_ stays set: watching() still returns true afterwards, and
// another watch returns early.
void PhotosBridge::stop() {
    std::shared_ptr<Debounce> quiet;
    {
        std::lock_guard lock(slot_mu_);
        if (observer_) quiet = observer_->quiet;
    }
    if (quiet) quiet->stop();
}

namespace {

// The rescan after changes: a scan of the Photos library's folder, when the
// library still has one.
void rescan_photos_folder(App& app) {
    auto state = app.managed().get<AppState>();
    if (!state) return;
    const std::string root = core::cloudlib::root(kProviderName);
    auto folders = index::FolderStore(state->db).list_folders();
    if (!folders) {
        std::fprintf(stderr, "[photos] the library folders cannot be read for a rescan: %s\n",
                     folders.error().log_form().c_str());
        return;
    }
    // The folder is recognised by its path, which is the provider root that add_photos_library
    // stores.
    const auto it =
        std::find_if(folders->begin(), folders->end(), [&](const core::Folder& f) { return f.path == root; });
    if (it == folders->end()) return;
    if (auto requested = request_scan(app, state, {it->id}); !requested)
        std::fprintf(stderr, "[photos] the rescan cannot start: %s\n", requested.error().log_form().c_str());
}

core::Result<std::int64_t> add_photos_library(App& app, const std::shared_ptr<AppState>& state) {
    // A computer without a Photos library has nothing to allow.
    if (!state->photos || !state->photos->backend().has_library())
        return core::fail(core::cloudlib::unavailable(kProviderName));
    auto ok = state->photos->provider()->ask_access();
    if (!ok) return core::fail(VexloError::invalid(ok.error().text()));
    if (!*ok) return core::fail(VexloError::invalid(std::string(kNotAllowed)));
    auto id = index::FolderStore(state->db).add_folder(core::cloudlib::root(kProviderName));
    if (!id) return core::fail(id.error());
    // A scan that cannot start is only logged, because the folder is already in the library and
    // its id is still the right answer.
    if (auto requested = request_scan(app, state, {*id}); !requested)
        std::fprintf(stderr, "[photos] the scan of the Photos library cannot start: %s\n",
                     requested.error().log_form().c_str());
    // Comes after the access check, since watch registers nothing until access is allowed.
    watch_photos_library(app);
    return *id;
}

}  // namespace

void watch_photos_library(App& app) {
    auto state = app.managed().get<AppState>();
    if (!state || !state->photos) return;
    // The callback keeps a reference to app, so app has to outlive every rescan the bridge may
    // still run.
    state->photos->watch([&app] { rescan_photos_folder(app); });
}

void register_photos_commands(CommandTable& t) {
    using commands::imports::In;
    // True on every computer: the page offers "Look for more" by it, and adding
    // a library this computer does not have answers its own sentence.
    t.on([](const In<"photos_library_available">&) { return true; });
    t.on([](const In<"add_photos_library">& in) { return add_photos_library(in.app(), in.shared_state()); });
}

}  // namespace vexlo::app::photoslib
