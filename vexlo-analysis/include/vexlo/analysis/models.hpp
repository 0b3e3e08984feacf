// Model files: the two fixed model sets, and `ensure_models`, which makes sure
// every file of a set is in its folder with its expected SHA-256 digest,
// downloading what is missing or damaged into a part file that is hashed while
// it is written and renamed into place only when the digest matches.
//
// The digests are constants of the tables: the program never loads a file that
// does not match them. Every function here runs on the calling thread; a
// `Downloader` must be safe to share between threads (each model service calls
// it from its own set-up thread).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/analysis/result.hpp"
namespace vexlo::analysis {

struct ModelFile {
    std::string name;        // file name inside the set's folder
    std::string source;      // address the file is fetched from
    std::string sha256;      // 64 lower-case hexadecimal characters
    std::uint64_t size = 0;  // for progress only
};

// An ordered, constant list of files; the name is also the set's folder name
// and the version its analysis results are stored under.
struct ModelSet {
    std::string name;
    std::vector<ModelFile> files;
};

// "clip-b32-q8-1": vision.onnx, text.onnx, tokenizer.json.
const ModelSet& clip_models();
// "yunet2023mar-sface2021dec-1": yunet.onnx, sface.onnx.
const ModelSet& face_models();

// Fetches an address and hands its body to `piece` in order; `piece` answers
// whether to go on. Success also when `piece` asked to stop; otherwise the
// error text ("download failed: {}"), or "cancelled" once `stop` is requested
// (also while it waits for a connection).
class Downloader {
public:
    using Piece = std::function<bool(std::span<const char>)>;
    virtual ~Downloader() = default;
    virtual Status fetch(const std::string& source, const Piece& piece, std::stop_token stop) const = 0;
};

// HTTPS with verified TLS: connect time-out 20 s, read time-out 30 s, up to 5
// redirects, no overall limit. `allow_http` also lets plain http:// through
// (a test host's loopback server); the program never sets it. A network that
// cannot be reached (no name resolution, no connection, no answer in time) is
// an Io error; every other failure is Invalid.
class HttpDownloader : public Downloader {
public:
    explicit HttpDownloader(bool allow_http = false) : allow_http_(allow_http) {}
    Status fetch(const std::string& source, const Piece& piece, std::stop_token stop) const override;

private:
    bool allow_http_;
};

// 64 lower-case hexadecimal characters.
std::string hex(std::span<const unsigned char, 32> digest);

// True when the whole file can be read and its digest equals `sha256` exactly.
bool file_ok(const std::filesystem::path& path, std::string_view sha256);

// progress(done, total) in bytes; answers whether to go on.
using ModelProgress = std::function<bool(std::uint64_t, std::uint64_t)>;

// Success, or one line: "cannot create {}: {}", "cannot write {}: {}",
// "download failed: {}", "cancelled", "checksum mismatch for {}",
// "cannot finish {}: {}". No part file is left behind. A requested `stop`
// ends a download as "cancelled".
Status ensure_models(const std::filesystem::path& folder, const std::vector<ModelFile>& files,
                     const Downloader& downloader, const ModelProgress& progress, std::stop_token stop = {});

// Why a model set could not be made ready, as far as the user can act on it:
// no network, the server's answer, a damaged download, the disk, or a model
// that downloaded but does not load.
enum class ModelTrouble : std::uint8_t { Offline, Server, Damaged, Disk, Load };

// The trouble behind a failure of `ensure_models`.
ModelTrouble trouble_of(const VexloError& e);

// ---- test hosts only ----

// Every file fetched from "{base}/{set}/{file}", sizes and digests unchanged.
ModelSet from_base(ModelSet set, std::string_view base);

// Sizes and digests replaced from a manifest, a JSON object
// {"set": {"file": {"size": N, "sha256": "…"}}}; every file of the set must
// be named. An error text when the manifest cannot be read or lacks a file.
Result<ModelSet> with_manifest(ModelSet set, const std::filesystem::path& manifest);

}  // namespace vexlo::analysis
