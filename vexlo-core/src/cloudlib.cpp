#include "vexlo/core/cloudlib.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::core::cloudlib {
namespace {

constexpr std::string_view kScheme = "cloud://";

struct Installed {
    std::string name;
    std::shared_ptr<Provider> provider;
};

// The mutex guards both other members, so they are read and written with it held.
struct Registry {
    std::mutex mutex;
    std::vector<Installed> providers;  // in order of installation
    std::optional<std::filesystem::path> cache_dir;
};

Registry& registry() {
    // Built on first use, which C++ makes thread-safe.
    static Registry r;
    return r;
}

// Relaxed order is enough for both counters: no other data is published through them.
std::atomic<std::uint64_t> g_fetch_failures{0};
std::atomic<std::uint64_t> g_part_sequence{0};

// The search goes on behind each match in the source text, so inserted text is not searched again.
// The text to replace must not be empty, or the loop would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const auto hit = text.find(from, at);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// The extension of a display name as it is, or "bin" when it has none.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    // A dot at the start or end gives no extension: ".hidden" and "photo." both yield "bin", while
    // "a.tar.gz" yields "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "bin";
    const std::string_view ext = name.substr(dot + 1);
    if (!valid_utf8(ext)) return "bin";
    return std::string(ext);
}

// The caller must hold the registry's mutex. The returned pointer shares ownership, so it stays
// usable after the lock is gone.
std::shared_ptr<Provider> find_locked(const Registry& r, std::string_view name) {
    for (const auto& p : r.providers)
        if (p.name == name) return p.provider;
    return nullptr;
}

// Empty text does not count as digits, which makes is_part_file() refuse a tag with nothing on one
// side of the dash.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reserves a temporary name beside the cache file that no other writer holds.
Result<std::filesystem::path> reserve_part_file(const std::filesystem::path& cache) {
    const std::string stem = cache.stem().string();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id and this counter together keep names apart between running processes and
        // between threads, as in "<stem>.4567-8.part".
        const auto seq = g_part_sequence.fetch_add(1, std::memory_order_relaxed);
        std::filesystem::path part = cache.parent_path() / fmt::format("{}.{}-{}.part", stem, getpid(), seq);
        // O_EXCL makes creation fail with EEXIST if the name is taken, for example by a file left
        // from an earlier process with the same id; the loop then tries the next number. The
        // descriptor is closed at once, but the empty file stays and holds the name.
        if (const UniqueFd reserved(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)); reserved)
            return part;
        if (errno != EEXIST) return fail(VexloError::from_errno(errno));
    }
    return fail(VexloError::io("no free temporary name beside " + cache.string()));
}

// Data that reached the disk before the rename cannot come back as an empty cache file after a crash.
void flush_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A cache file: one whose flush failed is at worst fetched again.
    if (fd) ::fsync(fd.get());
}

struct CachedFile {
    // Last access time, by which trim() orders the files.
    struct timespec time;
    std::uint64_t size;
    std::string rel;  // below the trimmed folder, "/"-separated
};

// Walks below the folder without following any symbolic link.
void collect(UniqueFd folder, const std::string& rel, int depth, std::vector<CachedFile>& out) {
    const OpenDir dir(::fdopendir(folder.get()));
    // On failure the descriptor still belongs to the UniqueFd, which closes it; release() may
    // therefore come only after this check.
    if (!dir) return;
    folder.release();  // the listing owns it now
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Describes a link itself, not its target. An entry that vanished since it was listed is
        // skipped.
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Each level keeps a folder open and uses stack, so the depth is bounded. Files in
            // deeper folders are neither counted nor deleted.
            if (depth >= 64) continue;
            // Opened relative to the listed folder and with O_NOFOLLOW, so a folder swapped for a
            // link after the check above is not entered.
            UniqueFd sub(::openat(::dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) continue;
            collect(std::move(sub), rel + std::string(name) + "/", depth + 1, out);
        } else {
            // Everything that is not a folder lands here, symbolic links included, with the size
            // of the link itself.
            out.push_back({st.st_atim, static_cast<std::uint64_t>(st.st_size), rel + std::string(name)});
        }
    }
}

// Removes one entry found by collect(), refusing to pass through a folder that
// has since been replaced by a symbolic link.
bool remove_below(int root_fd, const std::string& rel) {
    // A duplicate, because the loop closes the folder it leaves and the caller still needs its own
    // descriptor for the next entry.
    UniqueFd dir(::dup(root_fd));
    if (!dir) return false;
    std::size_t at = 0;
    while (true) {
        const auto slash = rel.find('/', at);
        if (slash == std::string::npos) break;
        const std::string part = rel.substr(at, slash - at);
        // The next folder is opened before reset() closes the current one, since the argument is
        // evaluated first.
        dir.reset(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return false;
        at = slash + 1;
    }
    // What is left of rel from "at" on is the bare file name. With flags 0 unlinkat() removes
    // files and links but no folders.
    return ::unlinkat(dir.get(), rel.c_str() + at, 0) == 0;
}

}  // namespace

bool is_cloud(std::string_view text) { return text.size() >= kScheme.size() && text.starts_with(kScheme); }

std::string root(std::string_view provider_name) { return std::string(kScheme) + std::string(provider_name); }

std::string path_of(std::string_view provider_name, std::string_view id, std::string_view name) {
    std::string clean(name);
    for (char& c : clean) {
        if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
    }
    // "%" must be escaped before "/", or the "%" of a new "%2F" would be escaped too. The id
    // "a/b%2F" becomes "a%2Fb%252F".
    return root(provider_name) + "/" + replace_all(replace_all(id, "%", "%25"), "/", "%2F") + "/" + clean;
}

// Needs a provider and an id, both non-empty; the name after the id is ignored and may be absent.
std::optional<CloudPath> parse(std::string_view text) {
    if (!text.starts_with(kScheme)) return std::nullopt;
    const std::string_view rest = text.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view after = rest.substr(slash + 1);
    const std::string_view id = after.substr(0, after.find('/'));
    if (id.empty()) return std::nullopt;
    // Undoes path_of() in reverse order. From "a%2Fb%252F" the first step makes "a/b%252F" and the
    // second "a/b%2F"; the other way round the id would end as "a/b/".
    return CloudPath{std::string(rest.substr(0, slash)), replace_all(replace_all(id, "%2F", "/"), "%25", "%")};
}

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. Cache file names
// are made from the result, so a change here would orphan the files already cached.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits of the
        // hash.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The hash covers the id alone, and the name adds just the extension of an original. Renaming an
// item thus keeps its cached file as long as the extension stays the same; a preview is "jpg"
// whatever the name.
std::filesystem::path cache_file(const std::filesystem::path& dir, std::string_view provider_name, std::string_view id,
                                 std::string_view name, bool original) {
    const std::string ext = original ? extension_of(name) : "jpg";
    return dir / std::string(provider_name) / (original ? "original" : "preview") /
           fmt::format("{:016x}.{}", fnv1a64(id), ext);
}

// Replaces a provider of the same name, and the new one goes to the end of the list. A null
// provider adds nothing, yet the cache folder is still replaced, and nullopt unsets it.
void install(std::shared_ptr<Provider> p, std::optional<std::filesystem::path> dir) {
    std::string name = p ? p->name() : std::string();
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.providers, [&](const Installed& i) { return i.name == name; });
    if (p) r.providers.push_back({std::move(name), std::move(p)});
    r.cache_dir = std::move(dir);
}

std::shared_ptr<Provider> provider(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return find_locked(r, name);
}

VexloError unavailable(std::string_view provider) {
    return VexloError::invalid(std::string(provider) + " is not available on this computer");
}

std::shared_ptr<Provider> provider_of_root(std::string_view text) {
    if (!text.starts_with(kScheme)) return nullptr;
    const std::string_view name = text.substr(kScheme.size());
    if (name.empty() || name.find('/') != std::string_view::npos) return nullptr;
    return provider(name);
}

std::optional<std::filesystem::path> cache_dir() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.cache_dir;
}

// Returns a path that is not a cloud path, or is not valid UTF-8, unchanged. For the rest it
// returns the cached file, fetching it first if needed, so the call can block for as long as the
// provider takes.
Result<std::filesystem::path> local(const std::filesystem::path& path, bool original) {
    const std::string& text = path.native();
    if (!text.starts_with(kScheme) || !valid_utf8(text)) return path;

    const auto ref = parse(text);
    if (!ref) return fail(VexloError::io(text + " is not a cloud path"));

    // Both are copied under the lock and used after it. A slow fetch then blocks no other caller,
    // and the provider lives on even if install() replaces it meanwhile.
    std::shared_ptr<Provider> p;
    std::optional<std::filesystem::path> dir;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        p = find_locked(r, ref->provider);
        dir = r.cache_dir;
    }
    if (!p) return fail(unavailable(ref->provider));
    if (!dir) return fail(VexloError::invalid("the cloud cache is not set up"));

    std::string name = path.filename().native();
    // The name matters for its extension alone; "item" has none, so an original is then stored as
    // "bin".
    if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) name = "item";
    const std::filesystem::path cache = cache_file(*dir, ref->provider, ref->id, name, original);

    std::error_code ec;
    // symlink_status() does not follow links, so a link in the cache's place is no hit. A missing
    // file is no hit either, which is why ec is not looked at.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(cache, ec))) return cache;

    std::filesystem::create_directories(cache.parent_path(), ec);
    if (ec) return fail(VexloError::from_error_code(ec));

    // Two threads that miss the same item both fetch it, each into its own temporary file, and the
    // later rename replaces the earlier result.
    auto part = reserve_part_file(cache);
    if (!part) return fail(part.error());

    // Exceptions become errors here so that the clean-up below runs for them as well.
    Status fetched = [&]() -> Status {
        try {
            return p->fetch(ref->id, original, *part);
        } catch (const std::exception& e) {
            return fail(VexloError::io(e.what()));
        } catch (...) {
            return fail(VexloError::io("the cloud provider failed"));
        }
    }();
    if (!fetched) {
        std::filesystem::remove(*part, ec);
        // Counts failed fetches only, not a missing provider or a failed rename.
        g_fetch_failures.fetch_add(1, std::memory_order_relaxed);
        return fail(fetched.error());
    }
    flush_file(*part);
    // The temporary file is in the same folder, so the rename replaces the target in one step and
    // readers never see a half-written cache file.
    std::filesystem::rename(*part, cache, ec);
    if (ec) {
        // A second error code, so that the removal does not overwrite the reason the rename
        // failed.
        std::error_code ignored;
        std::filesystem::remove(*part, ignored);
        return fail(VexloError::from_error_code(ec));
    }
    return cache;
}

// Returns the bytes deleted. With sizes 5, 3 and 4 from oldest to newest and a budget of 6, it
// starts at 12, deletes 5 and 3, stops at 4 and returns 8.
std::uint64_t trim(const std::filesystem::path& folder, std::uint64_t budget) {
    const UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return 0;
    std::vector<CachedFile> files;
    // The walk takes over and closes its descriptor, so it gets a duplicate; root is needed again
    // for the removals.
    if (UniqueFd walk(::dup(root.get())); walk) collect(std::move(walk), "", 0, files);

    std::uint64_t remaining = 0;
    for (const auto& f : files) remaining += f.size;
    std::stable_sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) {
        return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec < b.time.tv_sec : a.time.tv_nsec < b.time.tv_nsec;
    });

    std::uint64_t deleted = 0;
    for (const auto& f : files) {
        if (remaining <= budget) break;
        // A file that cannot be removed still counts as remaining, so newer files go in its stead.
        if (remove_below(root.get(), f.rel)) {
            remaining -= f.size;
            deleted += f.size;
        }
    }
    return deleted;
}

std::uint64_t fetch_failures() { return g_fetch_failures.load(std::memory_order_relaxed); }

// Recognizes the names made by reserve_part_file(). "ab.4567-8.part" leaves the tag "4567-8",
// digits on both sides of its first dash; "movie.part" has no tag and is refused.
bool is_part_file(std::string_view name) {
    if (!name.ends_with(".part")) return false;
    name.remove_suffix(5);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view tag = name.substr(dot + 1);
    const auto dash = tag.find('-');
    return dash != std::string_view::npos && all_digits(tag.substr(0, dash)) && all_digits(tag.substr(dash + 1));
}

}  // namespace vexlo::core::cloudlib
