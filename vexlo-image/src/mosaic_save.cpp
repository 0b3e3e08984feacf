// A copy of the built mosaic as a picture of the user's own. PNG copies the
// built file as it is (it already carries the print resolution); the other
// kinds decode it once and encode anew. Never over an existing file.
#include <cerrno>
#include <cstdio>

#include "file_util.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/mosaic_pyramid.hpp"

namespace vexlo::image::mosaic {

namespace {

core::Status copy_stream(std::FILE* from, std::FILE* to) {
    std::vector<char> block(1 << 20);
    while (true) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), from);
        if (n > 0 && std::fwrite(block.data(), 1, n, to) != n) return core::fail(core::VexloError::from_errno(errno));
        if (n < block.size()) {
            if (std::ferror(from)) return core::fail(core::VexloError::from_errno(errno ? errno : EIO));
            return {};
        }
    }
}

}  // namespace

core::Result<std::string> save_built(const std::filesystem::path& built, const std::string& target, std::uint32_t dpi,
                                     std::uint8_t quality) {
    const auto kind = collage::kind_of_path(target);
    if (!kind) return core::fail(core::VexloError::invalid(std::string(kSaveEnding)));
    const std::string full = (built / "full.png").string();
    if (*kind == collage::Kind::Png) {
        std::FILE* in = std::fopen(full.c_str(), "rbe");
        if (!in) return core::fail(core::VexloError::from_errno(errno));
        auto written = detail::write_new_via_temp(target, [in](std::FILE* out) { return copy_stream(in, out); });
        std::fclose(in);
        return written;
    }
    auto bytes = files::read_file(full);
    if (!bytes) return core::fail(bytes.error());
    auto picture = decode::decode_as(*bytes, decode::Format::Png);
    if (!picture) return core::fail(core::VexloError::image(picture.error().text()));
    return collage::save(*picture, target, dpi, quality);
}

}  // namespace vexlo::image::mosaic
