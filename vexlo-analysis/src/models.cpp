/*
 * Lists the model files the analysis needs, brings them into a local folder and sorts failures
 * into kinds a caller can act on. ensure_models keeps each file whose SHA-256 already matches and
 * sends the others through fetch_one, which streams from a Downloader into a part file and names
 * it after the checksum agrees. HttpDownloader is the libcurl implementation of that Downloader.
 * from_base and with_manifest adapt a set to another host. Error texts are part of the contract
 * here, since trouble_of reads their beginnings.
 */
#include "vexlo/analysis/models.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "vexlo/core/part_file.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::analysis {

namespace fs = std::filesystem;

// The addresses point at fixed revisions, so address, digest and size must change together. A
// digest that does not fit makes each download end in a checksum mismatch, while the sizes only
// feed the progress numbers.
const ModelSet& clip_models() {
    static const ModelSet set{
        "clip-b32-q8-1",
        {
            {"vision.onnx",
             "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/d15189d7028b43f1d3e65039190477f6af591c2a/"
             "onnx/vision_model_quantized.onnx",
             "583fd1110a514667812fee7d684952aaf82a99b959760c8d7dca7e0ab9839299", 89'117'001},
            {"text.onnx",
             "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/d15189d7028b43f1d3e65039190477f6af591c2a/"
             "onnx/text_model_quantized.onnx",
             "73baab855d406190da9faa498cfedf65f15cf309f4cc7385b7b032e6d08e5c3a", 64'504'507},
            {"tokenizer.json",
             "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/d15189d7028b43f1d3e65039190477f6af591c2a/"
             "tokenizer.json",
             "f7f3b7af117d467b58374797691a6438d3e6b9e9cef800dfd5dced7f697a90cd", 2'224'119},
        }};
    return set;
}

const ModelSet& face_models() {
    static const ModelSet set{
        "yunet2023mar-sface2021dec-1",
        {
            {"yunet.onnx",
             "https://media.githubusercontent.com/media/opencv/opencv_zoo/48b10fa505aeb51fbd127fc60a5c660040e823b7/"
             "models/face_detection_yunet/face_detection_yunet_2023mar.onnx",
             "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232'589},
            {"sface.onnx",
             "https://media.githubusercontent.com/media/opencv/opencv_zoo/edef535367a4f8053b5bfb7580935c83772a9639/"
             "models/face_recognition_sface/face_recognition_sface_2021dec.onnx",
             "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79", 38'696'353},
        }};
    return set;
}

// Writes the high half of each byte first, in lower case: 0x3f becomes "3f". Digests are compared
// as plain strings, so an expected value in capitals would not match.
std::string hex(std::span<const unsigned char, 32> digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

// SHA-256 over pieces.
class Sha256 {
public:
    // A null context is the failed state. It lasts for the object's life: add then does nothing
    // and finish returns an empty string.
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) reset();
    }
    ~Sha256() { reset(); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ctx_ != nullptr; }
    void add(std::span<const char> bytes) {
        if (ctx_ && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) reset();
    }
    // Empty when the digest could not be computed, which then matches nothing.
    std::string finish() {
        unsigned char out[32];
        unsigned int n = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_, out, &n) != 1 || n != 32) return {};
        return hex(std::span<const unsigned char, 32>(out, 32));
    }

private:
    void reset() {
        if (ctx_) EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    EVP_MD_CTX* ctx_;
};

// One file of the set: download into the part file, check, then name it
// (synced first, so a power cut never leaves a cut model under its name).
Status fetch_one(const fs::path& folder, const ModelFile& file, const Downloader& downloader,
                 const ModelProgress& progress, std::uint64_t done, std::uint64_t total, const std::stop_token& stop) {
    const std::string part_name = file.name + ".part";
    // A download cut short by a kill left its part file: the models folder is ours alone.
    ::unlink((folder / part_name).c_str());
    auto part = core::PartFile::create(folder, part_name);
    if (!part)
        return failed("cannot write " + (folder / part_name).string() + ": " +
                      core::VexloError::errno_text(part.error()));

    Sha256 sha;
    std::uint64_t written = 0;
    std::string write_error;
    bool cancelled = false;
    // Each piece is written, hashed and counted in turn. Returning false ends the transfer, but
    // the HTTP downloader reports that as success, so the reason is kept in write_error or
    // cancelled for the checks below.
    auto fetched = downloader.fetch(
        file.source,
        [&](std::span<const char> piece) {
            if (auto w = part->write(piece.data(), piece.size()); !w) {
                write_error = core::VexloError::errno_text(w.error());
                return false;
            }
            sha.add(piece);
            written += piece.size();
            // Progress runs over the whole set: done covers the files before this one.
            if (!progress(done + written, total)) {
                cancelled = true;
                return false;
            }
            return true;
        },
        stop);
    if (!fetched) return core::fail(fetched.error());
    // The stop reasons come before the checksum, because a stream cut short would otherwise be
    // reported as a mismatch.
    if (!write_error.empty()) return failed("cannot write " + file.name + ": " + write_error);
    if (cancelled) return failed("cancelled");
    // Compared before the part file is committed, so bytes with another digest never get the
    // model's name.
    if (sha.finish() != file.sha256) return failed("checksum mismatch for " + file.name);
    // The sync's and the close's own errors: the last bytes may still be unwritten.
    if (auto finished = part->finish(core::PartFile::Sync::Durable); !finished)
        return failed("cannot write " + file.name + ": " + core::VexloError::errno_text(finished.error()));
    if (auto named = part->commit(file.name, core::PartFile::Replace::Update); !named)
        return failed("cannot finish " + file.name + ": " + core::VexloError::errno_text(named.error()));
    return {};
}

}  // namespace

// Hashes the whole file in pieces of 1 MiB. A missing or unreadable file counts as not matching,
// which makes ensure_models fetch it.
bool file_ok(const fs::path& path, std::string_view sha256) {
    const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    Sha256 sha;
    if (!sha.ok()) return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal can interrupt a read before any byte arrives; giving up here would cause a
            // needless download.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        sha.add(std::span<const char>(buffer.data(), std::size_t(n)));
    }
    return sha.finish() == sha256;
}

// Works file by file and returns at the first failure. Files finished before it stay, so a later
// call checks them and goes on with the rest; a file cut short starts again from its first byte.
Status ensure_models(const fs::path& folder, const std::vector<ModelFile>& files, const Downloader& downloader,
                     const ModelProgress& progress, std::stop_token stop) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed("cannot create " + folder.string() + ": " + ec.message());

    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    std::uint64_t done = 0;
    for (const auto& f : files) {
        if (file_ok(folder / f.name, f.sha256)) {
            done += f.size;
            // The progress callback can also cancel between files that need no download.
            if (!progress(done, total)) return failed("cancelled");
            continue;
        }
        if (auto got = fetch_one(folder, f, downloader, progress, done, total, stop); !got) return got;
        // Adds the listed size, not the bytes received, so the count ends at total. With sizes 100
        // and 50, the second file reports from 100 up to 150.
        done += f.size;
    }
    return {};
}

// Apart from the io kind, the class depends on how the text begins. Rewording a message in
// fetch_one, ensure_models or HttpDownloader::fetch therefore moves it to another class, and a
// text with none of these beginnings falls through to Load.
ModelTrouble trouble_of(const VexloError& e) {
    if (e.kind() == VexloError::Kind::Io) return ModelTrouble::Offline;
    const std::string& text = e.text();
    if (text.starts_with("download failed: ")) return ModelTrouble::Server;
    if (text.starts_with("checksum mismatch for ")) return ModelTrouble::Damaged;
    for (const char* disk : {"cannot create ", "cannot write ", "cannot finish "})
        if (text.starts_with(disk)) return ModelTrouble::Disk;
    return ModelTrouble::Load;
}

// ---- HTTP ----

namespace {

// Lives on the stack of HttpDownloader::fetch and is reached by libcurl through a plain pointer.
// That holds because curl_easy_perform returns only when the transfer is over.
struct Transfer {
    const Downloader::Piece* piece;
    std::stop_token stop;
    bool stopped = false;
};

// Called about once a second even while connecting: the way to end a
// transfer that is waiting.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero answer makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which fetch turns into
    // "cancelled".
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // For an empty body 0 equals the number of bytes offered, so libcurl does not take it as a
    // failure.
    if (n == 0) return 0;
    // An exception must not unwind through the C library's frames, so a throwing callback ends the
    // transfer just as a refusing one does.
    try {
        if ((*t->piece)(std::span<const char>(data, n))) return n;
    } catch (...) {
    }
    t->stopped = true;
    return 0;  // makes the client end the transfer
}

// The failures that say the network is out of reach, not what a server answered.
bool unreachable(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        // Covers the connect time-out and also the low-speed limit set in fetch, so a server that
        // goes silent halfway counts as unreachable.
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return true;
        default: return false;
    }
}

}  // namespace

// Blocks until the transfer ends. Success means either that the body arrived complete or that the
// piece callback stopped it; the caller has to remember which.
Status HttpDownloader::fetch(const std::string& source, const Piece& piece, std::stop_token stop) const {
    static std::once_flag init;
    // The global set-up must not run twice at once when several threads start their first download
    // together.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return failed("download failed: the HTTP client cannot start");
    Transfer transfer{&piece, std::move(stop)};
    char error[CURL_ERROR_SIZE] = {0};
    // The same list governs redirects, so an https address cannot lead on to plain http unless
    // http is allowed.
    const char* protocols = allow_http_ ? "http,https" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, source.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // A read time-out without an overall limit: fewer than 1 byte/s for 30 s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    // Turns HTTP statuses of 400 and above into errors; without it the server's error page would
    // reach the callback as file content.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vexlo");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default, and without them on_tick would never see a stop request.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Tested before the result code, since a refused piece shows up there as a write error and
    // would read as a failed download.
    if (transfer.stopped) return {};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return failed("cancelled");
    if (rc != CURLE_OK) {
        // libcurl does not fill the error buffer for every failure; the general text for the code
        // stands in then.
        std::string text = std::string("download failed: ") + (error[0] ? error : curl_easy_strerror(rc));
        if (unreachable(rc)) return core::fail(VexloError::io(std::move(text)));
        return failed(std::move(text));
    }
    return {};
}

// ---- test hosts ----

ModelSet from_base(ModelSet set, std::string_view base) {
    std::string root(base);
    while (!root.empty() && root.back() == '/') root.pop_back();
    // Only the sources change, to base, set name and file name joined by single slashes. Sizes and
    // digests still apply to what the new host serves.
    for (auto& f : set.files) f.source = root + "/" + set.name + "/" + f.name;
    return set;
}

// Takes sizes and digests from a JSON object keyed by set name, then file name. Each file of the
// set needs an entry, while extra entries are ignored. A missing key or wrong type throws and
// becomes an error; as the set is a copy, the caller's own is not left half changed.
Result<ModelSet> with_manifest(ModelSet set, const fs::path& manifest) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return failed("cannot read the model manifest " + manifest.string());
    try {
        const auto doc = nlohmann::json::parse(in);
        const auto& files = doc.at(set.name);
        for (auto& f : set.files) {
            const auto& entry = files.at(f.name);
            f.size = entry.at("size").get<std::uint64_t>();
            f.sha256 = entry.at("sha256").get<std::string>();
        }
    } catch (const std::exception& e) {
        return failed("cannot use the model manifest " + manifest.string() + ": " + e.what());
    }
    return set;
}

}  // namespace vexlo::analysis
