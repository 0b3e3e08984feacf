// Zip archives made by the tests, with the means to craft what a hostile
// or broken archive would hold (false sizes, odd times, links).
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::testing {

// One entry to write. A name ending in "/" makes a folder and its data is ignored. `unix_mode`
// takes the file type bits as well, so 0120777 makes a symbolic link.
struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = false;
    std::optional<std::uint32_t> unix_mode;
    bool encrypt = false;
};

// Replaces whatever is at `path` and throws on failure, so a test does not go on with half an
// archive.
inline void make_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("cannot make the zip");
    for (const ZipItem& it : items) {
        zip_int64_t idx = -1;
        if (it.name.ends_with('/')) {
            idx = zip_dir_add(za, it.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The final 0 leaves the buffer with the caller. libzip reads it at zip_close(), so
            // `items` has to stay alive and unchanged until then.
            zip_source_t* src = zip_source_buffer(za, it.data.data(), it.data.size(), 0);
            idx = zip_file_add(za, it.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            // libzip takes over the source when the add succeeds, so it is freed here just for a
            // failed add.
            if (idx < 0) zip_source_free(src);
        }
        if (idx < 0) throw std::runtime_error("cannot add " + it.name);
        zip_set_file_compression(za, zip_uint64_t(idx), it.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        // The Unix mode belongs in the upper 16 bits of the external attributes.
        if (it.unix_mode)
            zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, *it.unix_mode << 16);
        if (it.encrypt && zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error("no encryption in this libzip");
    }
    // The archive is written here, so header patching has to wait until this has returned.
    if (zip_close(za) != 0) throw std::runtime_error("cannot write the zip");
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Calls `patch` with the offset of every local and central header of the
// entry named `name`; `central` tells which it is.
template <class F>
void patch_headers(const std::filesystem::path& path, const std::string& name, F&& patch) {
    std::string b = read_bytes(path);
    // Tries every byte offset for a signature. The 46 bytes of a central header's fixed part have
    // to fit, which keeps the field reads below inside the buffer.
    for (std::size_t at = 0; at + 46 <= b.size(); ++at) {
        const bool local = b.compare(at, 4, "PK\x03\x04") == 0;
        const bool central = b.compare(at, 4, "PK\x01\x02") == 0;
        if (!local && !central) continue;
        const std::size_t name_at = at + (local ? 30 : 46);
        // The length is stored low byte first: 05 00 gives 5, the length of "x.jpg". The shift
        // binds before the "|".
        const std::size_t len = std::uint8_t(b[at + (local ? 26 : 28)]) | std::uint8_t(b[at + (local ? 27 : 29)]) << 8;
        if (len == name.size() && b.compare(name_at, len, name) == 0) patch(b, at, central);
    }
    write_bytes(path, b);
}

// Writes the low byte first, as zip headers need: 1000 becomes E8 03 00 00.
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// States another uncompressed size for the entry, in both of its headers.
inline void state_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size) {
    // The central header has one more two-byte field near its start, hence 24 against 22. The data
    // and its checksum stay as they were, so the header no longer agrees with them.
    patch_headers(path, name,
                  [&](std::string& b, std::size_t at, bool central) { put32(b, at + (central ? 24 : 22), size); });
}

// Sets the entry's DOS time and date fields.
inline void state_dos_time(const std::filesystem::path& path, const std::string& name, std::uint16_t time,
                           std::uint16_t date) {
    // The same two-byte shift between the headers applies to both fields.
    patch_headers(path, name, [&](std::string& b, std::size_t at, bool central) {
        put16(b, at + (central ? 12 : 10), time);
        put16(b, at + (central ? 14 : 12), date);
    });
}

}  // namespace vexlo::testing
