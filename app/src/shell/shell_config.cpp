/*
 * Describes the app's two windows and answers page requests from a table of Brotli-compressed
 * assets. serve_page_file drives the rest: it turns an address into a path, tries a few candidate
 * names through find_asset, unpacks the hit with decompress_asset and, for HTML, adds the policy
 * that page_policy builds on content_security_policy. script_hash yields a quoted source entry in
 * the form that page_policy appends to script-src. No state is kept between calls.
 */
#include "vexlo/app/shell/shell_config.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <sstream>

#include "vexlo/app/shell/loopback_door.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::app {

WindowConfig main_window() { return {"main", "index.html", "Vexlo", 1200, 800, 700, 500}; }

WindowConfig viewer_window() { return {"viewer", "index.html?viewer=1", "Vexlo viewer", 900, 700, 0, 0}; }

// The text names no script-src, so taken alone it leaves scripts to default-src; page_policy adds
// that directive. Semicolons between directives and spaces between sources matter, because
// page_policy splits the text on them.
std::string content_security_policy() {
    // The scheme in both forms web views use for it: as itself, and as the
    // http origin some web views map to the same handler.
    return "default-src 'self'; "
           "img-src 'self' data: vexlo: http://vexlo.localhost; "
           "media-src 'self' vexlo: http://vexlo.localhost; "
           "style-src 'self' 'unsafe-inline'";
}

namespace {

std::string trim_line(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; a percent sign without two hex digits after it is kept as it stands, so
// "50%" stays "50%" and "a%20b" becomes "a b".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    // The UTF-8 repair has to wait for the whole string, since one character may span several
    // escapes, as in %C3%A9, and an escape such as %FF is no valid text at all.
    return core::lossy_utf8(out);
}

std::string_view mime_type(std::string_view path) {
    auto dot = path.rfind('.');
    // Only the part after the last dot counts, and case matters: "app.js.map" is served as JSON,
    // while "A.PNG" falls through to the octet-stream default.
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},   {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},    {"jpg", "image/jpeg"},        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"}, {"woff", "font/woff"},        {"wasm", "application/wasm"},
        {"txt", "text/plain"},   {"map", "application/json"},
    };
    for (auto [e, t] : kTypes)
        if (ext == e) return t;
    return "application/octet-stream";
}

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    // Table paths carry one leading character that the wanted path lacks. The size test comes
    // first, so substr(1) is not reached for an empty table path.
    for (const Asset& a : table.files)
        if (a.path.size() == path.size() + 1 && a.path.substr(1) == path) return &a;
    return nullptr;
}

}  // namespace

std::string page_policy(std::span<const std::string> script_hashes, std::string_view media_origin) {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    std::string policy = content_security_policy();
    std::size_t start = 0;
    // The last piece has no semicolon after it: end becomes the size, start then goes one past it
    // and the loop stops. Empty pieces yield no words and are skipped.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string::npos) end = policy.size();
        auto w = words(trim_line(std::string_view(policy).substr(start, end - start)));
        if (!w.empty()) directives.emplace_back(w.front(), std::vector<std::string>(w.begin() + 1, w.end()));
        start = end + 1;
    }
    auto it = std::find_if(directives.begin(), directives.end(), [](auto& d) { return d.first == "script-src"; });
    // Once a script-src exists, browsers no longer fall back to default-src for scripts, so 'self'
    // has to be listed here or the page's own script files would be blocked.
    if (it == directives.end()) it = directives.insert(directives.end(), {"script-src", {}});
    auto& sources = it->second;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
    for (const auto& h : script_hashes) sources.push_back(h);
    if (!media_origin.empty()) {
        auto media = std::find_if(directives.begin(), directives.end(), [](auto& d) { return d.first == "media-src"; });
        // The origin only widens an existing media-src; without that directive nothing is added.
        if (media != directives.end()) media->second.emplace_back(media_origin);
    }
    std::string out;
    for (const auto& [name, srcs] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : srcs) out += " " + s;
    }
    return out;
}

// Gives the hash source form of a content policy, quotes included. A SHA-256 digest of 32 bytes
// encodes to 44 characters, which fits the 64-byte buffer with its closing zero.
std::string script_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    int n = EVP_EncodeBlock(b64, digest, int(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(n)) + "'";
}

std::optional<std::string> decompress_asset(const Asset& asset) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    std::size_t avail_in = asset.brotli.size();
    const std::uint8_t* next_in = asset.brotli.data();
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round hands the decoder a fresh 64 KiB buffer and keeps just the filled part. Input cut
    // short ends the loop with a different result code and so fails the check below.
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buf[65536];
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    }
    // Bytes left over after the end of the stream also count as damage.
    bool ok = rc == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    BrotliDecoderDestroyInstance(st);
    if (!ok) return std::nullopt;
    return out;
}

PageResponse serve_page_file(const AssetTable& table, std::string_view address_path, std::string_view origin,
                             const VideoDoor* video_door) {
    // Without a query or fragment the search gives npos, and substr then takes the whole address.
    std::string_view raw = address_path.substr(0, address_path.find_first_of("?#"));
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // For "/albums" the order is "albums", "albums.html", "albums/index.html", then the start
    // page, so an unknown address still gets index.html with status 200.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const std::string& candidate : candidates) {
        const Asset* asset = find_asset(table, candidate);
        if (!asset) continue;
        auto bytes = decompress_asset(*asset);
        if (!bytes) continue;  // damaged data counts as a missing file
        PageResponse r;
        r.status = 200;
        // The type follows the candidate that was found, not the requested path, so the start page
        // served for an unknown address is still text/html.
        r.content_type = std::string(mime_type(candidate));
        r.body = std::move(*bytes);
        r.headers.emplace_back("Content-Type", r.content_type);
        if (candidate.ends_with(".html")) {
            std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
            r.headers.emplace_back("Content-Security-Policy",
                                   page_policy(hashes, video_door ? std::string_view(video_door->origin) : ""));
            if (video_door) r.body = with_head_meta(std::move(r.body), "vexlo-media", video_door->base);
        }
        r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        return r;
    }
    // Reached only when index.html itself is absent or cannot be unpacked.
    return PageResponse{};
}

}  // namespace vexlo::app
