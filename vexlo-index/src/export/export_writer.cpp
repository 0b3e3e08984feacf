/*
 * Carries out an export plan, either as loose files under a folder or as one zip archive.
 * run_export fills a Run with the counts and the progress, then hands it to write_folder or
 * write_zip, which walk the items in plan order. Originals are copied straight from their source,
 * while JPEG items come from a Converter whose worker threads run a little ahead and never touch
 * the Run. An item that cannot be read or converted is normally skipped and counted, but a failure
 * to write ends the run with a message in the report. A zip grows in a part file beside its target
 * and gets its name only once complete, so a stopped or failed run leaves no archive under that
 * name.
 */
#include "vexlo/index/export/export_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "vexlo/core/threads.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/part_file.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/import/copier.hpp"

namespace vexlo::index::exporting {

namespace {

// Bytes of one file between two progress reports, 4 MiB. With full 1 MiB reads, a 10 MiB file
// going into a zip reports at 4 and 8 MiB, and once more when the item is done.
constexpr std::uint64_t kReportEvery = 4ull << 20;
constexpr std::size_t kBlock = 1 << 20;
// Caps only the listed messages. The skipped count goes on rising, so 50 skips give a count of 50
// with 20 messages.
constexpr std::size_t kMaxProblems = 20;
// 1980-01-01 00:00:00 as a DOS date (high half) and time (low half).
constexpr uLong kDosEpoch = (0u << 9 | 1u << 5 | 1u) << 16;

// The part after the last slash, so "2024/05/a.jpg" gives "a.jpg" and a path without a slash is
// taken whole. lossy_utf8 is applied because the result goes into messages and progress.
std::string file_name_of(const std::string& path) {
    const auto cut = path.find_last_of('/');
    return core::lossy_utf8(cut == std::string::npos ? path : path.substr(cut + 1));
}

// The counterpart of file_name_of: "2024/05/a.jpg" gives "2024/05", and a target without a slash
// gives an empty string, which stands for the export folder itself.
std::string folder_part(const std::string& target) {
    const auto cut = target.find_last_of('/');
    return cut == std::string::npos ? std::string() : target.substr(0, cut);
}

// Only the generic and system categories carry errno values on this platform. A number from
// another category would be read as some unrelated error, so it becomes EIO.
int errno_of(const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO;
}

// One run's counts and the reporting of its progress.
struct Run {
    // The plan, the stop flag and the callback are borrowed from run_export's caller and have to
    // outlive the run.
    const ExportPlan& plan;
    const std::atomic<bool>& stop;
    const OnExport& on_progress;
    ExportReport report;
    ExportProgress progress;

    // Records the stop in the report as well as answering, so a caller that gets true only has to
    // return.
    bool stopping() {
        if (!stop.load(std::memory_order_acquire)) return false;
        report.stopped = true;
        return true;
    }
    void skip(const std::string& source, const std::string& reason) {
        ++report.skipped;
        if (report.problems.size() < kMaxProblems)
            report.problems.push_back(fmt::format("{}: {}", file_name_of(source), reason));
    }
    // Setting report.failed does not end anything by itself; the caller has to return after it.
    // The full stop is added here, so the reason is passed without one.
    void fail(const std::string& name, const std::string& why) { report.failed = fmt::format("{}: {}.", name, why); }
    // Called once per item, after its bytes are complete. The plan's list is not an item, so its
    // size is added to report.bytes directly and the exported count stays as it is.
    void wrote(std::uint64_t n) {
        ++report.exported;
        report.bytes += n;
        progress.bytes_done += n;
    }
    // Adds the bytes of the unfinished file to a copy of the progress. Were they added to progress
    // itself, wrote() would count them a second time at the end of the file.
    void report_now(std::uint64_t in_file = 0) {
        ExportProgress p = progress;
        p.bytes_done += in_file;
        on_progress(p);
    }
};

// Where the item is read: a library file beneath its folder, a cloud item from its copy.
core::Result<core::LibraryPath> readable(const ExportItem& item) {
    // An empty folder is what marks a cloud item; its source is then looked up through cloudlib
    // instead of beneath a folder.
    if (!item.folder.empty()) return core::LibraryPath(item.folder, item.source);
    auto local = core::cloudlib::local(item.source, true);
    if (!local) return core::fail(local.error());
    return core::LibraryPath(local->string());
}

std::optional<core::LibraryPath> local_of(Run& run, const ExportItem& item) {
    auto local = readable(item);
    if (local) return *local;
    run.skip(item.source, fmt::format("cannot read the original ({})", local.error().text()));
    return std::nullopt;
}

// A converted item: the JPEG bytes, or why the item is skipped.
struct Converted {
    std::vector<std::uint8_t> jpeg;
    std::optional<std::string> skip;
};

// Runs on the worker threads, so it takes only the item and returns the reason for a skip instead
// of calling Run::skip. The writer records it later through jpeg_of, which keeps Run free of locks
// and the problems in plan order.
Converted convert(const ExportItem& item) {
    auto local = readable(item);
    if (!local) return {{}, fmt::format("cannot read the original ({})", local.error().text())};
    auto jpeg =
        image::jpeg::jpeg_copy(*local, item.how == ExportHow::Smaller ? std::optional(item.edge) : std::nullopt);
    if (!jpeg) return {{}, jpeg.error().user_message()};
    return {std::move(*jpeg), std::nullopt};
}

// Converts the plan's JPEG items on every core, a bounded window ahead of
// the writer, which takes them in plan order.
class Converter {
public:
    explicit Converter(const ExportPlan& plan) : plan_(plan) {
        // order_ lists the plan indexes to convert, still ascending. For a plan of AsIs, JPEG,
        // AsIs, JPEG it is {1, 3}, so position 1 in order_ means plan item 3.
        for (std::size_t i = 0; i < plan.items.size(); ++i)
            if (plan.items[i].how != ExportHow::AsIs) order_.push_back(i);
        // Without items to convert no thread is started, and take() must not be called as nothing
        // would ever answer it.
        if (order_.empty()) return;
        const std::size_t n = std::clamp<std::size_t>(core::usable_cpus().value_or(1), 1, 64);
        // Limits how many results can wait in memory. With 8 usable cores the window is 16, so at
        // most 16 items are claimed and not yet taken, however slow the writer is; with 3 items to
        // convert only 3 of the 8 threads are started.
        window_ = 2 * n;
        for (std::size_t k = 0; k < std::min(n, order_.size()); ++k)
            workers_.emplace_back([this](std::stop_token token) {
                core::name_this_thread("vexlo-export");
                work(token);
            });
    }
    ~Converter() {
        {
            // Set under the mutex. Otherwise a worker that has just tested the condition but is
            // not yet asleep could miss the notification and sleep on, and the join would never
            // end.
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        // Reaches a worker that has claimed an item but not begun it. A conversion already running
        // goes on to its end, and destroying workers_ waits for it.
        for (auto& w : workers_) w.request_stop();
    }

    // The item at this plan index (one the plan converts), waiting for it.
    Converted take(std::size_t index) {
        std::unique_lock lock(mu_);
        // Items must be taken in plan order, each exactly once. Asking for one beyond the window
        // while earlier results lie untaken would wait forever, since only a take moves the window
        // on.
        cv_.wait(lock, [&] { return done_.contains(index); });
        Converted c = std::move(done_[index]);
        done_.erase(index);
        // Opens the window by one position. The writer and the workers wait on the same condition
        // variable, so notify_all is needed: notify_one could wake a thread whose condition is
        // still false.
        ++taken_;
        cv_.notify_all();
        return c;
    }

private:
    void work(const std::stop_token& token) {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mu_);
                // A worker sleeps only while there are items left but the window is full. With
                // window_ 16 and taken_ 3, positions up to 18 may be claimed and position 19 waits
                // for the next take.
                cv_.wait(lock, [&] { return closing_ || next_ >= order_.size() || next_ < taken_ + window_; });
                if (closing_ || next_ >= order_.size()) return;
                // Claimed under the lock, so no two workers get the same position. The conversion
                // itself runs unlocked, which is what lets the cores work side by side.
                k = next_++;
            }
            // Leaving here abandons the claimed item without a result. That is fine because a stop
            // is requested only by the destructor, when nobody will call take() again.
            if (token.stop_requested()) return;
            Converted c = convert(plan_.items[order_[k]]);
            {
                std::lock_guard lock(mu_);
                // Stored under the plan index, not the position in order_, because that is what
                // take() is asked for. Workers finish in any order and the map sorts that out.
                done_.emplace(order_[k], std::move(c));
            }
            cv_.notify_all();
        }
    }

    const ExportPlan& plan_;
    std::vector<std::size_t> order_;  // plan indexes of the items to convert
    std::size_t window_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t next_ = 0;   // next position of order_ to convert
    std::size_t taken_ = 0;  // positions taken by the writer
    bool closing_ = false;
    std::map<std::size_t, Converted> done_;
    std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

// Waits for the converted item and, on the writer's thread, turns a failed conversion into a skip.
// Nothing returned means the skip is already recorded and the export goes on.
std::optional<std::vector<std::uint8_t>> jpeg_of(Run& run, Converter& converter, std::size_t index) {
    Converted c = converter.take(index);
    if (!c.skip) return std::move(c.jpeg);
    run.skip(run.plan.items[index].source, *c.skip);
    return std::nullopt;
}

// A folder that exists already is no error to create_directories, so this can be called for every
// item. On false the reason is in the report and the caller has to end the export.
bool make_folder(Run& run, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return true;
    run.report.failed =
        fmt::format("Vexlo could not create the folder {} ({}).", folder.string(), describe(errno_of(ec)));
    return false;
}

// Writes each item under its own name as it goes. A stop or a failure therefore leaves the files
// finished so far in place, unlike a zip, which is dropped whole.
void write_folder(Run& run, const fs::path& dest) {
    if (!make_folder(run, dest)) return;
    Converter converter(run.plan);
    for (std::size_t index = 0; index < run.plan.items.size(); ++index) {
        const ExportItem& item = run.plan.items[index];
        if (run.stopping()) return;
        const std::string name = file_name_of(item.target);
        run.progress.current = name;
        const fs::path folder = dest / folder_part(item.target);
        if (!make_folder(run, folder)) return;
        if (item.how == ExportHow::AsIs) {
            const auto local = local_of(run, item);
            if (!local) {
                // A skipped item still counts as done, so that progress reaches the total; it adds
                // nothing to the bytes.
                ++run.progress.done;
                run.report_now();
                continue;
            }
            const fs::path part = copier::part_path(folder, "export");
            std::uint64_t reported = 0;
            const auto r =
                copier::copy_into(*local, folder, name, part, true, [&](copier::Phase phase, std::uint64_t n) {
                    // The callback may come far more often than progress should be shown, so
                    // reports are spaced by bytes copied, and only while in the copying phase.
                    if (phase == copier::Phase::Copying && n - reported >= kReportEvery) {
                        reported = n;
                        run.report_now(n);
                    }
                    // Returning false asks the copier to stop. This reads the flag without setting
                    // report.stopped, which is done below once the copier says it did stop.
                    return !run.stop.load(std::memory_order_acquire);
                });
            using Kind = copier::CopyResult::Kind;
            if (r.kind == Kind::Copied) {
                run.wrote(r.bytes);
            } else if (r.kind == Kind::AlreadyThere) {
                // The file found there counts as exported, with its size on disk. The part file is
                // not needed then and goes.
                std::error_code ec;
                fs::remove(part, ec);
                // file_size sets or clears ec itself, so an error left by the removal above does
                // not matter. A size that cannot be read counts as 0 bytes.
                const auto size = fs::file_size(r.dest, ec);
                run.wrote(ec ? 0 : size);
            } else {
                std::error_code ignored;
                fs::remove(part, ignored);
                // Only trouble reading the source is the item's own affair and skips it. The
                // remaining kinds are taken as trouble with the destination, which the following
                // items would meet too, so they end the export.
                if (r.kind == Kind::Read) {
                    run.skip(item.source, copier::describe(r));
                } else if (r.kind == Kind::Stopped) {
                    run.report.stopped = true;
                    return;
                } else {
                    run.fail(name, copier::describe(r));
                    return;
                }
            }
        } else {
            if (const auto jpeg = jpeg_of(run, converter, index)) {
                const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
                if (auto written = write_new(folder, name, bytes); !written) {
                    run.fail(name, describe(written.error()));
                    return;
                }
                run.wrote(jpeg->size());
            }
        }
        ++run.progress.done;
        run.report_now();
    }
    if (run.plan.list) {
        // Written after the items, so a run that stops or fails earlier leaves no list.
        if (auto written = write_new(dest, std::string(kListName), *run.plan.list); !written) {
            run.fail(std::string(kListName), describe(written.error()));
            return;
        }
        run.report.bytes += run.plan.list->size();
    }
    // Every copy is on the disk before the export says it is done.
    if (const int err = copier::sync_disk(dest); err != 0) run.fail(dest.filename().string(), describe(err));
}

// ---- zip -------------------------------------------------------------------

// minizip's file functions over one stdio stream of ours (8 KiB buffer), so the
// part file is opened the way we want it and its errors keep their errno.
struct ZipFile {
    // Borrowed from the part file. err keeps the last errno seen, because minizip reports a failed
    // write only as a code of its own.
    FILE* f = nullptr;
    int err = 0;
};

voidpf zf_open(voidpf opaque, const void*, int) { return static_cast<ZipFile*>(opaque)->f; }
// The archive is always created anew and only written, so there is nothing to read back.
uLong zf_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong zf_write(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    const size_t n = std::fwrite(buf, 1, size, static_cast<FILE*>(stream));
    if (n != size) static_cast<ZipFile*>(opaque)->err = errno ? errno : EIO;
    return n;
}
ZPOS64_T zf_tell(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(::ftello(static_cast<FILE*>(stream))); }
// Needed even though the archive is written front to back: on closing an entry minizip goes back
// to its local header to fill in the checksum and sizes.
long zf_seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    if (::fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) != 0) {
        static_cast<ZipFile*>(opaque)->err = errno;
        return -1;
    }
    return 0;
}
int zf_close(voidpf, voidpf) { return 0; }  // the stream is closed by its owner
int zf_error(voidpf opaque, voidpf) { return static_cast<ZipFile*>(opaque)->err; }

std::string zip_error(int code) { return fmt::format("the zip writer failed (error {})", code); }

class ZipOut {
public:
    ~ZipOut() { drop(); }

    // The part file beside the zip, made anew (one of an earlier export of
    // this zip that was killed goes first); errno on failure.
    int open(const fs::path& zip_path) {
        const fs::path folder = zip_path.has_parent_path() ? zip_path.parent_path() : fs::path(".");
        const std::string name = zip_path.filename().string() + ".part";
        auto made = core::PartFile::create(folder, name);
        // Only a regular file left at the part name is removed. lstat looks at the name itself, so
        // a link is not followed; it stays, like a folder, and the second create then fails with
        // EEXIST.
        if (!made && made.error() == EEXIST) {
            struct stat st {};
            const fs::path stale = folder / name;
            if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stale.c_str());
            made = core::PartFile::create(folder, name);
        }
        if (!made) return made.error();
        part_.emplace(std::move(*made));
        file_.f = part_->stream();
        if (!file_.f) return errno ? errno : EIO;
        // The buffer has to be set before the first read or write on the stream.
        std::setvbuf(file_.f, nullptr, _IOFBF, 8192);
        zlib_filefunc64_def funcs{};
        funcs.zopen64_file = zf_open;
        funcs.zread_file = zf_read;
        funcs.zwrite_file = zf_write;
        funcs.ztell64_file = zf_tell;
        funcs.zseek64_file = zf_seek;
        funcs.zclose_file = zf_close;
        funcs.zerror_file = zf_error;
        // minizip copies the table but keeps this pointer and passes it to every call, so the
        // ZipOut must stay where it is in memory while the archive is open.
        funcs.opaque = &file_;
        // The name reaches only zf_open, which ignores it and returns the stream opened above.
        zip_ = zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &funcs);
        return zip_ ? 0 : (file_.err ? file_.err : EIO);
    }

    // 0, or the archive's error code (a negative minizip code).
    int begin(const std::string& name, bool deflate, bool zip64) {
        zip_fileinfo info{};
        // minizip uses dosDate when it is not zero, so all entries carry this one fixed date
        // instead of one made from the empty tmz_date.
        info.dosDate = kDosEpoch;
        // Method 0 stores the bytes as they are. The negative window bits mean raw deflate without
        // a zlib header, as zip requires. zip64 has to be decided here, since it reserves room for
        // 64-bit sizes in the header that precedes the data.
        const int r = zipOpenNewFileInZip3_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                              deflate ? Z_DEFLATED : 0, deflate ? Z_DEFAULT_COMPRESSION : 0, 0,
                                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64 ? 1 : 0);
        return r == ZIP_OK ? 0 : r;
    }
    int write(const void* data, std::size_t n) {
        const int r = zipWriteInFileInZip(zip_, data, static_cast<unsigned>(n));
        return r == ZIP_OK ? 0 : r;
    }
    int end_entry() {
        const int r = zipCloseFileInZip(zip_);
        return r == ZIP_OK ? 0 : r;
    }
    // The last I/O errno seen under the archive, 0 when none.
    int io_error() const { return file_.err; }

    // The central directory, then the part file synced: an archive error code
    // (negative), an errno (positive) or 0.
    int finish() {
        const int r = zipClose(zip_, nullptr);
        // Cleared before the result is looked at: zipClose frees the handle even when it fails,
        // and drop() would otherwise close it again.
        zip_ = nullptr;
        if (r != ZIP_OK) return file_.err ? file_.err : r;
        file_.f = nullptr;
        if (auto done = part_->finish(); !done) return done.error();
        return 0;
    }
    // Names the finished archive, never over a file: EEXIST when one is there.
    int name(const fs::path& zip_path) {
        auto named = part_->commit(zip_path.filename().string(), core::PartFile::Replace::Never);
        return named ? 0 : named.error();
    }
    void drop() {
        // zipClose is the way to free the handle, and it may still write to the stream, so it
        // comes before the part file is discarded. Everything is cleared afterwards, so a second
        // drop(), as from the destructor after a failure, does nothing.
        if (zip_) zipClose(zip_, nullptr);
        zip_ = nullptr;
        file_.f = nullptr;
        if (part_) part_->discard();
        part_.reset();
    }

private:
    ZipFile file_;
    zipFile zip_ = nullptr;
    std::optional<core::PartFile> part_;
};

// The archive's own failure, or an I/O failure under it, as words.
std::string zip_failure(const ZipOut& zip, int code) {
    // A positive code is an errno. For a negative one the errno kept by the file functions says
    // more: on a full disk minizip gives only its own code, while io_error() is ENOSPC and the
    // user reads "the disk is full".
    return code > 0 ? describe(code) : zip.io_error() ? describe(zip.io_error()) : zip_error(code);
}

// Copies one file into a stored entry; false when the export ends (stopped or failed).
bool zip_file(Run& run, ZipOut& zip, const ExportItem& item, const core::LibraryPath& local, std::vector<char>& block) {
    const std::string name = file_name_of(item.target);
    auto opened = core::open_library_file_errno(local);
    if (!opened) {
        const int err = opened.error();
        run.skip(item.source, fmt::format("cannot read the original ({})",
                                          err == core::kNotRegular ? core::open_error_text(err) : describe(err)));
        // No entry has been begun yet, so the archive is untouched and the export can go on with
        // the next item.
        return true;
    }
    const core::UniqueFd fd = std::move(opened->fd);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    // The size decides on zip64 before a byte is read. When fstat fails, the entry is begun as an
    // ordinary one.
    const bool big = ::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kZip64From;
    if (const int r = zip.begin(item.target, false, big); r != 0) {
        run.fail(name, zip_failure(zip, r));
        return false;
    }
    std::uint64_t in_file = 0;
    std::uint64_t reported = 0;
    for (;;) {
        // Asked before each block, so a stop takes effect within a large file. The entry is left
        // half written, which is harmless because the caller then drops the archive.
        if (run.stopping()) return false;
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Unlike a failed open, this ends the export: the entry and part of its bytes are in
            // the archive already and cannot be taken out again.
            run.report.failed = fmt::format("{}: cannot read the original ({}).", name, describe(errno));
            return false;
        }
        if (n == 0) break;
        if (const int r = zip.write(block.data(), static_cast<std::size_t>(n)); r != 0) {
            run.fail(name, zip_failure(zip, r));
            return false;
        }
        in_file += static_cast<std::uint64_t>(n);
        if (in_file - reported >= kReportEvery) {
            reported = in_file;
            run.report_now(in_file);
        }
    }
    if (const int r = zip.end_entry(); r != 0) {
        run.fail(name, zip_failure(zip, r));
        return false;
    }
    run.wrote(in_file);
    return true;
}

// Writes an entry whose bytes are all in memory. Each step runs only if the one before gave 0, so
// the first error is the one reported. The caller does the counting, since JPEGs count as items
// and the list does not.
bool zip_bytes(Run& run, ZipOut& zip, const std::string& entry, std::string_view bytes, bool deflate) {
    const std::string name = file_name_of(entry);
    int r = zip.begin(entry, deflate, false);
    if (r == 0) r = zip.write(bytes.data(), bytes.size());
    if (r == 0) r = zip.end_entry();
    if (r != 0) run.fail(name, zip_failure(zip, r));
    return r == 0;
}

void write_zip(Run& run, const fs::path& zip_path) {
    if (zip_path.has_parent_path() && !make_folder(run, zip_path.parent_path())) return;
    // Declared before the converter, so on every return the worker threads are joined first and
    // the archive is dropped last.
    ZipOut zip;
    if (const int err = zip.open(zip_path); err != 0) {
        zip.drop();
        run.report.failed = fmt::format("Vexlo could not create {} ({}).", zip_path.string(), describe(err));
        return;
    }
    std::vector<char> block(kBlock);
    // Every early end after this point goes through here, so that the part file is removed; the
    // reason is already in the report.
    const auto give_up = [&] { zip.drop(); };
    Converter converter(run.plan);
    for (std::size_t index = 0; index < run.plan.items.size(); ++index) {
        const ExportItem& item = run.plan.items[index];
        if (run.stopping()) return give_up();
        run.progress.current = file_name_of(item.target);
        if (item.how == ExportHow::AsIs) {
            if (const auto local = local_of(run, item))
                if (!zip_file(run, zip, item, *local, block)) return give_up();
        } else if (const auto jpeg = jpeg_of(run, converter, index)) {
            const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
            // JPEG data is compressed already, so it is stored; the list below is text that
            // shrinks and is deflated.
            if (!zip_bytes(run, zip, item.target, bytes, false)) return give_up();
            run.wrote(jpeg->size());
        }
        ++run.progress.done;
        run.report_now();
    }
    if (run.plan.list) {
        if (!zip_bytes(run, zip, std::string(kListName), *run.plan.list, true)) return give_up();
        run.report.bytes += run.plan.list->size();
    }
    // Must come before naming: it writes the central directory, without which the file is no
    // readable zip.
    if (const int r = zip.finish(); r != 0) {
        run.fail(file_name_of(zip_path.string()), r > 0 ? describe(r) : zip_error(r));
        return give_up();
    }
    // Never replaces: a file that appeared at the zip's name meanwhile stays.
    if (const int err = zip.name(zip_path); err != 0) {
        zip.drop();
        run.report.failed = err == EEXIST ? std::string(kZipTaken)
                                          : fmt::format("{}: {}.", file_name_of(zip_path.string()), describe(err));
    }
}

}  // namespace

std::string describe(int err) {
    if (err == ENOSPC) return "the disk is full";
    return core::VexloError::errno_text(err);
}

// Writes the bytes to a part file first and then looks for a free name, returning the path it got.
// The final name may therefore differ from the one asked for.
std::expected<fs::path, int> write_new(const fs::path& folder, const std::string& name, std::string_view bytes) {
    auto part = core::PartFile::create(folder, copier::part_path(folder, "export").filename().string());
    if (!part) return std::unexpected(part.error());
    if (auto w = part->write(bytes.data(), bytes.size()); !w) return std::unexpected(w.error());
    const fs::path p(name);
    std::string stem = p.stem().string();
    if (stem.empty()) stem = "file";
    const std::string ext = p.extension().string();
    // For "a.jpg" the names tried are "a.jpg", "a (2).jpg", "a (3).jpg" and so on. Trying to
    // commit, rather than testing for the file beforehand, leaves no gap in which another program
    // could take the name. Any error but EEXIST ends the search.
    for (std::uint64_t n = 1;; ++n) {
        const std::string target = n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext);
        auto named = part->commit(target, core::PartFile::Replace::Never);
        if (named) return folder / target;
        if (named.error() != EEXIST) return std::unexpected(named.error());
    }
}

// Does the whole export before it returns, calling on_progress along the way. The outcome is read
// from the report: failed holds a message, stopped is set after a stop, and skipped items alone
// are not a failure.
ExportReport run_export(const ExportPlan& plan, const ExportTo& to, const std::atomic<bool>& stop,
                        const OnExport& on_progress) {
    Run run{plan, stop, on_progress, {}, {}};
    run.report.output = to.path;
    run.progress.total = plan.items.size();
    run.progress.bytes_total = plan.bytes;
    if (to.zip)
        write_zip(run, to.path);
    else
        write_folder(run, to.path);
    // A member of a local is not moved on return by itself, so without std::move the report and
    // its messages would be copied.
    return std::move(run.report);
}

}  // namespace vexlo::index::exporting
