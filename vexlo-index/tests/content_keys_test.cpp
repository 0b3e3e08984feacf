// Keys of a file streamed in blocks equal the keys of the same bytes in memory,
// at the sizes where the head, the tail and the blocks meet.
#include <fstream>
#include <random>
#include <vector>

#include "test_library.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"

namespace vexlo::index {
namespace {

TEST(ContentKeys, AFileStreamedInBlocksHasTheKeysOfItsBytes) {
    testing::TempDir dir;
    std::mt19937 rng(7);
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                std::size_t{65537}, std::size_t{131072}, std::size_t{131073}, std::size_t{1} << 20,
                                (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 12345}) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = std::uint8_t(rng());
        const auto path = (dir / ("f" + std::to_string(n))).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
        auto keys = dupes::file_keys(path);
        ASSERT_TRUE(keys) << n;
        EXPECT_EQ(keys->quick_key, dupes::quick_key_bytes(bytes)) << n;
        EXPECT_EQ(keys->hash, dupes::full_hash_bytes(bytes)) << n;
    }
    EXPECT_FALSE(dupes::file_keys((dir / "absent").string()));
    EXPECT_FALSE(dupes::file_keys(dir.path().string())) << "a folder has no content";
}

}  // namespace
}  // namespace vexlo::index
