/*
 * Checks that an attachment is refused once a folder on its path has become a symbolic link. The
 * same small JPEG is written inside the library and in a folder outside it, so after the swap the
 * path still leads to a readable picture and a refusal cannot come from a missing file.
 */
#include "vexlo/mail/attach.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vexlo/core/records.hpp"
#include "vexlo/image/picture.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::mail {
namespace {

namespace fs = std::filesystem;

// An attachment is read beneath the item's library folder: once a folder on
// its path is swapped for a link, every size choice refuses the item.
TEST(MailAttach, AFolderSwappedForALinkIsNotAttached) {
    char tmpl[] = "/tmp/vexlo-attach-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path lib = dir / "lib", other = dir / "other";
    image::Picture pic{40, 30, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(40 * 30 * 3, 70)};
    auto jpeg = image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    for (const fs::path& folder : {lib / "trip", other}) {
        fs::create_directories(folder);
        std::ofstream(folder / "a.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }
    core::Photo item;
    item.path = (lib / "trip" / "a.jpg").string();
    const core::LibraryPath file(lib.string(), item.path);
    // The unswapped round comes first because the swap is not undone; it shows that the same item
    // and path are accepted beforehand.
    for (const bool swapped : {false, true}) {
        if (swapped) {
            fs::remove_all(lib / "trip");
            fs::create_directory_symlink(other, lib / "trip");
        }
        for (const SizeChoice size : {SizeChoice::Small, SizeChoice::Original}) {
            // A fresh set for each try keeps names from earlier tries out of the result.
            std::set<std::string> used;
            auto a = prepare_attachment(item, file, size, used);
            EXPECT_EQ(a.has_value(), !swapped) << int(size);
            if (swapped) {
                EXPECT_EQ(a.error().user_message(),
                          "Vexlo could not read \"a.jpg\" to attach it. It may be damaged or moved.");
            }
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vexlo::mail
