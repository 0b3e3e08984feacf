/*
 * Turns the local files of a job into one anonymous, view-only OneDrive link. make_link clears the
 * stop flag, adds up the sizes for the progress figures and takes one of two ways. A single file
 * that the drive already holds through a local OneDrive folder is linked where it lies, and is
 * otherwise uploaded first. Several files go one after another into a folder named after the job's
 * start, and that folder is linked. upload_file picks one PUT or a chunked session by size, and
 * both send their bytes through with_retries. Failures travel back as error values with a readable
 * text.
 */
#include "vexlo/app/cloud/graph_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::app::graph {

namespace fs = std::filesystem;
using core::VexloError;
using core::json::Value;
using namespace std::chrono_literals;

namespace {

// This limit goes with each PUT, so in a session it bounds one chunk and not the whole file.
constexpr auto kUploadLimit = 300s;
constexpr auto kCancelLimit = 20s;
constexpr auto kCallLimit = 60s;
// Three waits mean at most four sends of one request, with 12 s of waiting between them.
constexpr std::chrono::seconds kRetryWaits[] = {2s, 4s, 6s};

VexloError said(std::string text) { return VexloError::invalid(std::move(text)); }

// A path that ends in a slash gives an empty name, which upload_file refuses.
std::string name_of(const fs::path& path) { return core::lossy_utf8(path.filename().string()); }

// An id that is missing or not a string comes back as empty text, which the callers turn into
// their own error.
std::string id_text(const Value& reply) {
    const Value* id = reply.find("id");
    return id && id->is_string() ? id->as_string() : std::string();
}

// The length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequence_length(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Folded one character at a time, so a prefix of the folded text always ends
// where a character of the original ends.
std::string fold(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // The min handles a sequence cut off by the end of the text: a last byte of 0xE2 asks for
        // 3 bytes when only 1 is left.
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        out += core::lower_case(text.substr(i, n));
        i += n;
    }
    return out;
}

// Both sides of the comparison in relative_in pass through here, so "C:\Pics" and "C:/Pics" count
// as the same folder.
std::string slashed(std::string_view path) {
    std::string s = core::lossy_utf8(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// A pre-authenticated upload address: https, or plain http on this machine from a test server.
bool acceptable_upload_address(const Connection& c, const std::string& url) {
    auto checked = ask::endpoint(url);
    // The check must give the address back unchanged. One that it would rewrite is refused, since
    // the upload uses the text exactly as received.
    if (!checked || *checked != url) return false;
    return url.starts_with("https://") || c.settings().loopback_uploads;
}

// Status 0 stands for no answer at all. A 429 or 503 may pass with time, while a 404 would only
// come again, so other 4xx answers are final.
bool retried(const Exchange& r) { return r.status == 0 || r.status == 429 || r.status >= 500; }

std::string description(const Exchange& r) {
    if (r.status == 0) return r.failure.value_or("no answer");
    return fmt::format("OneDrive answered {}", r.status);
}

// The flag sets a stop apart from retries that ran out, which session_upload needs to know before
// it cancels the session.
struct Sent {
    core::Result<Exchange> reply;
    bool stopped = false;  // a stop ended the retries
};

// One request under the retry rule: waits of 2, 4 and 6 s, the stop flag read before each.
Sent with_retries(Connection& c, const std::string& label, const std::function<Exchange()>& send) {
    Exchange last;
    for (std::size_t attempt = 0;; ++attempt) {
        last = send();
        if (last.status != 0 && last.status < 400) return {std::move(last)};
        // A refusal ends the attempts at once. The service's body joins the message only when it
        // is valid UTF-8, so binary data never reaches the text.
        if (!retried(last))
            return {core::fail(said(fmt::format("{}: {} {}", label, last.status,
                                                core::valid_utf8(last.body) ? last.body : std::string())))};
        // This test must come before the index below: attempts 0, 1 and 2 wait 2, 4 and 6 s, and
        // attempt 3 is the last send, with no fourth entry to read.
        if (attempt == std::size(kRetryWaits)) break;
        if (c.share_stop().load()) return {core::fail(said(fmt::format("{}: {}", label, description(last)))), true};
        c.clock().sleep(kRetryWaits[attempt]);
    }
    return {core::fail(said(fmt::format("{}: {}", label, description(last))))};
}

// Reads exactly `n` bytes at the descriptor's position.
core::Result<std::string> read_exactly(int fd, std::uint64_t n) {
    // The buffer holds all n bytes in memory. Callers keep n within kOneRequestMost or
    // kChunkBytes, and n = 0 returns empty text without a read.
    std::string bytes(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal broke off the call before it read anything, so the same read is made again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return core::fail(said(VexloError::errno_text(errno)));
        // End of file before n bytes means the file shrank after its size was taken. The size or
        // range promised to the service would no longer fit.
        if (r == 0) return core::fail(said("the file became shorter while it was being sent"));
        got += static_cast<std::size_t>(r);
    }
    return bytes;
}

core::Result<std::string> one_request(Connection& c, Sender& sender, const std::string& destination,
                                      const std::string& name, const std::string& label, int fd, std::uint64_t size) {
    // Read once before the first send, so each retry puts the same bytes without going back to the
    // file.
    auto bytes = read_exactly(fd, size);
    if (!bytes) return core::fail(said(fmt::format("{}: {}", name, bytes.error().text())));
    auto token = c.access_token();
    if (!token) return core::fail(token.error());
    // A name already taken gets a new one from the service, as with the upload sessions.
    const std::string url = destination + ":/content?@microsoft.graph.conflictBehavior=rename";
    auto sent = with_retries(c, label, [&] {
        return c.exchange("PUT", url, {"Authorization: Bearer " + *token, "Content-Type: application/octet-stream"},
                          *bytes, kUploadLimit);
    });
    if (!sent.reply) return core::fail(sent.reply.error());
    auto reply = json_of(*sent.reply);
    // finished takes the size before the report, and the report then passes 0 as extra. Passing
    // the size there too would count the file twice.
    sender.finished(size);
    sender.say("uploading", name, 0);
    const std::string id = reply ? id_text(*reply) : std::string();
    if (id.empty()) return core::fail(said(fmt::format("OneDrive did not say where {} went.", name)));
    return id;
}

// Opens an upload session and puts the file into it chunk by chunk. The size must be above 0,
// which upload_file ensures by sending small and empty files the other way.
core::Result<std::string> session_upload(Connection& c, Sender& sender, const std::string& destination,
                                         const std::string& name, const std::string& label, int fd,
                                         std::uint64_t size) {
    auto token = c.access_token();
    if (!token) return core::fail(token.error());
    auto session = c.call("POST", destination + ":/createUploadSession", *token,
                          std::string(R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})"));
    if (!session) return core::fail(session.error());
    const Value* address = session->find("uploadUrl");
    if (!address || !address->is_string() || !acceptable_upload_address(c, address->as_string()))
        return core::fail(said("OneDrive gave no place to send the file."));
    const std::string upload = address->as_string();
    // The address carries its own authorisation: it never gets the bearer token.
    const auto cancel = [&] { c.exchange("DELETE", upload, {}, std::nullopt, kCancelLimit); };
    // Overwritten after each chunk, so that after the loop it holds the answer to the last one,
    // where the finished file's id is looked for.
    Value latest;
    for (std::uint64_t offset = 0; offset < size;) {
        // The session is cancelled before returning, so the service drops the chunks it has.
        // link_several compares this exact text to decide on removing the folder.
        if (c.share_stop().load()) {
            cancel();
            return core::fail(said("Stopped."));
        }
        // Ties the read to offset instead of to wherever the descriptor was left.
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            return core::fail(said(VexloError::errno_text(errno)));
        // The last chunk is what remains: a file of two full chunks and 5 bytes is sent in three
        // rounds, the third with n = 5.
        const std::uint64_t n = std::min(kChunkBytes, size - offset);
        auto chunk = read_exactly(fd, n);
        if (!chunk) return core::fail(said(fmt::format("{}: {}", name, chunk.error().text())));
        // The end of the range is inclusive, hence the - 1: the first 10 bytes of a 25-byte file
        // are "bytes 0-9/25".
        const std::string range = fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + n - 1, size);
        auto sent = with_retries(c, label, [&] {
            return c.exchange("PUT", upload, {range, "Content-Type: application/octet-stream"}, *chunk, kUploadLimit);
        });
        if (!sent.reply) {
            // A stop leaves nothing of the file on the drive.
            if (sent.stopped) cancel();
            return core::fail(sent.reply.error());
        }
        auto reply = json_of(*sent.reply);
        latest = reply ? std::move(*reply) : Value();
        offset += n;
        sender.say("uploading", name, offset);
    }
    sender.finished(size);
    const std::string id = id_text(latest);
    if (id.empty()) return core::fail(said(fmt::format("OneDrive did not say where {} went.", name)));
    return id;
}

// A file that can't be measured adds nothing to the progress total instead of ending the job here;
// opening it in upload_file reports the error.
std::uint64_t size_or_0(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

}  // namespace

// The clock starts here, so the reported speed also counts lookups and retry waits, not only
// sending.
Sender::Sender(std::uint64_t total, ProgressSink sink, const Clock& clock)
    : total_(total), sink_(std::move(sink)), clock_(clock), start_(clock.now()) {}

// Reports finished files plus `extra` bytes of the current one, with the average speed in MB/s:
// 50,000,000 bytes after 10 s give 5.0. Without a sink it does nothing.
void Sender::say(std::string_view phase, std::string_view file, std::uint64_t extra) const {
    if (!sink_) return;
    const std::uint64_t done = finished_ + extra;
    // May be 0 when the first report comes at once, which is why the division below uses at least
    // 0.001 s.
    const double seconds = std::chrono::duration<double>(clock_.now() - start_).count();
    sink_(Progress{std::string(phase), std::string(file), done, total_,
                   static_cast<double>(done) / 1e6 / std::max(seconds, 0.001)});
}

// Gives the part of `file` below `folder` in its original spelling, or none when it lies
// elsewhere. Case and slash direction don't count: "/Users/Me/OneDrive/" and
// "/users/me/onedrive/Pics/A.jpg" give "Pics/A.jpg".
std::optional<std::string> relative_in(std::string_view folder, std::string_view file) {
    std::string folded_folder = fold(slashed(folder));
    while (!folded_folder.empty() && folded_folder.back() == '/') folded_folder.pop_back();
    // A folder that is empty or only slashes would otherwise match any absolute path.
    if (folded_folder.empty()) return std::nullopt;
    const std::string original = slashed(file);
    std::string folded;
    for (std::size_t i = 0; i < original.size();) {
        const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(original[i])), original.size() - i);
        folded += core::lower_case(std::string_view(original).substr(i, n));
        i += n;
        if (folded.size() < folded_folder.size()) continue;
        // The slash test keeps "/OneDriveOld/a.jpg" from counting as inside "/OneDrive". The
        // folder itself, with nothing after it, gives none as well.
        if (folded != folded_folder || i >= original.size() || original[i] != '/') return std::nullopt;
        return original.substr(i + 1);
    }
    return std::nullopt;
}

core::Result<std::string> upload_file(Connection& c, Sender& sender, const fs::path& path,
                                      std::string_view drive_folder) {
    const std::string name = name_of(path);
    if (name.empty()) return core::fail(said("A file has no name."));
    // The size and the bytes both come from this one descriptor, so replacing the path meanwhile
    // can't mix two files.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return core::fail(said(fmt::format("{}: {}", name, VexloError::errno_text(errno))));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The address stops before the colon that closes a path in Graph; the two senders add
    // ":/content" or ":/createUploadSession".
    const std::string destination =
        fmt::format("{}/me/drive/root:/{}/{}", c.settings().graph_root, drive_path(drive_folder), enc(name));
    sender.say("uploading", name, 0);
    const std::string label = "Sending " + name;
    if (size <= kOneRequestMost) return one_request(c, sender, destination, name, label, fd.get(), size);
    return session_upload(c, sender, destination, name, label, fd.get(), size);
}

core::Result<std::string> create_link(Connection& c, std::string_view id) {
    // Asked for again after the upload, since a long one may outlast the earlier token. A token
    // that still holds comes from the cache.
    auto token = c.access_token();
    if (!token) return core::fail(token.error());
    auto reply = c.call("POST", fmt::format("{}/me/drive/items/{}/createLink", c.settings().graph_root, enc(id)),
                        *token, std::string(R"({"scope":"anonymous","type":"view"})"));
    if (!reply) return core::fail(reply.error());
    const Value* link = reply->find("link");
    const Value* url = link ? link->find("webUrl") : nullptr;
    if (!url || !url->is_string()) return core::fail(said("OneDrive sent no link."));
    return url->as_string();
}

std::string job_folder_name(std::chrono::system_clock::time_point started) {
    const std::time_t t = std::chrono::system_clock::to_time_t(started);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // tm counts years from 1900 and months from 0, so 124 and 2 print as 2024-03. The time uses
    // dots because OneDrive names can't contain a colon.
    return fmt::format("Vexlo {:04}-{:02}-{:02} {:02}.{:02}.{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

namespace {

core::Result<std::string> link_one(Connection& c, Sender& sender, const LinkJob& job, const std::string& token) {
    const std::string& path = job.paths.front();
    sender.say("looking", name_of(path), 0);
    for (const auto& folder : job.onedrive_folders) {
        auto relative = relative_in(folder, path);
        if (!relative) continue;
        // A failed lookup ends the job. Only a clear "not there" moves on to the next folder and
        // at last to an upload.
        auto found = c.item_at(token, *relative);
        if (!found) return core::fail(found.error());
        if (*found) return create_link(c, **found);
    }
    auto uploaded = upload_file(c, sender, path, kShareFolder);
    if (!uploaded) return core::fail(uploaded.error());
    sender.say("linking", "", 0);
    return create_link(c, *uploaded);
}

// After a stop, the job's folder goes with whatever reached it.
// The job still answers "Stopped." whatever becomes of this.
void remove_stopped_folder(Connection& c, const std::string& folder) {
    const auto removed = [&]() -> core::Status {
        auto token = c.access_token();
        if (!token) return core::fail(token.error());
        auto found = c.item_at(*token, folder);
        if (!found) return core::fail(found.error());
        // The stop came before anything reached the drive, so there is nothing to remove.
        if (!*found) return {};
        // Its answer is 204 with no body: read the status alone.
        const auto deleted =
            c.exchange("DELETE", fmt::format("{}/me/drive/items/{}", c.settings().graph_root, enc(**found)),
                       {"Authorization: Bearer " + *token}, std::nullopt, kCallLimit);
        // A 404 counts as success, because the folder is gone either way.
        if (deleted.status == 0 || (deleted.status >= 400 && deleted.status != 404))
            return core::fail(said(description(deleted)));
        return {};
    }();
    if (!removed)
        std::fprintf(stderr, "[onedrive] the stopped upload's folder could not be removed: %s\n",
                     removed.error().text().c_str());
}

// The first file that fails ends the job. Only a stop takes the folder away; after another failure
// the files already sent stay there.
core::Result<std::string> link_several(Connection& c, Sender& sender, const LinkJob& job) {
    const std::string folder = fmt::format("{}/{}", kShareFolder, job_folder_name(job.started));
    for (const auto& path : job.paths) {
        auto uploaded = upload_file(c, sender, path, folder);
        if (uploaded) continue;
        if (uploaded.error().text() == "Stopped.") remove_stopped_folder(c, folder);
        return core::fail(uploaded.error());
    }
    sender.say("linking", "", 0);
    auto token = c.access_token();
    if (!token) return core::fail(token.error());
    // The uploads created the folder by path and returned only the ids of files, so its own id has
    // to be asked for.
    auto reply = c.call(
        "GET", fmt::format("{}/me/drive/root:/{}?$select=id", c.settings().graph_root, drive_path(folder)), *token);
    if (!reply) return core::fail(reply.error());
    const std::string id = id_text(*reply);
    if (id.empty()) return core::fail(said("OneDrive did not say where the folder went."));
    return create_link(c, id);
}

}  // namespace

core::Result<std::string> make_link(Connection& c, const LinkJob& job) {
    // A stop left over from an earlier job must not end this one.
    c.share_stop().store(false);
    if (job.paths.empty()) return core::fail(said("Nothing to link."));
    if (job.paths.size() > kMostLinked)
        return core::fail(said(fmt::format("A link takes up to {} at a time. Pick fewer.", kMostLinked)));
    std::uint64_t total = 0;
    for (const auto& p : job.paths) total += size_or_0(p);
    Sender sender(total, job.progress, c.clock());
    // Asked for before any file is opened, so a user who isn't connected hears so at once.
    auto token = c.access_token();
    if (!token) return core::fail(token.error());
    if (job.paths.size() == 1) return link_one(c, sender, job, *token);
    return link_several(c, sender, job);
}

}  // namespace vexlo::app::graph
