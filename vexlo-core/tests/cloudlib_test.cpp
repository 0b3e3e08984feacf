/*
 * Exercises cloud paths, the provider registry and the on-disk cache with an in-memory provider in
 * place of a real photo library. A test installs a FakeProvider with a cache folder, asks local()
 * for a cloud path, and then inspects both the returned file and the destinations the fake
 * recorded. The registry and the failure counter outlive a single test, so provider names differ
 * from test to test and the counter is compared with an earlier reading. The trim tests need no
 * provider: they build cache trees by hand with chosen sizes and access times.
 */
#include "vexlo/core/cloudlib.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace cloudlib = vexlo::core::cloudlib;
namespace fs = std::filesystem;
using vexlo::core::Status;
using vexlo::core::VexloError;

namespace {

// Serves items from a map of id to bytes. Setting failure makes each fetch fail, and setting meet
// holds each fetch until enough others have arrived; both have to be set before the fetches start,
// as they are read without the lock.
class FakeProvider final : public cloudlib::Provider {
public:
    explicit FakeProvider(std::string name) : name_(std::move(name)) {}

    std::string name() const override { return name_; }

    Status list(const std::function<bool(const cloudlib::Item&)>& on_item) override {
        for (const auto& [id, bytes] : files) {
            // A false from the callback ends the listing early, and that still counts as success.
            if (!on_item(cloudlib::Item{.id = id, .name = id + ".jpg", .size = std::int64_t(bytes.size())})) break;
        }
        return {};
    }

    Status fetch(const std::string& id, bool original, const fs::path& destination) override {
        {
            // Concurrent fetches append to the same vector. The lock is released before the latch
            // below: a thread waiting there with the mutex held would keep the second one from
            // ever arriving.
            std::lock_guard lock(mutex);
            destinations.push_back(destination);
        }
        if (meet) meet->arrive_and_wait();
        if (failure) {
            // Half a file is written before the error is returned, so a test can tell whether the
            // caller removes the remains. The temporary stream closes at the end of the statement,
            // so the bytes are on disk by then.
            std::ofstream(destination) << "half";
            return std::unexpected(*failure);
        }
        const auto it = files.find(id);
        if (it == files.end())
            return std::unexpected(VexloError::invalid("That picture is not in the library any more."));
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        // The prefix makes a preview's content differ from the original's, so a mix-up of the two
        // cache entries shows in the bytes.
        out << (original ? "" : "preview of ") << it->second;
        return {};
    }

    std::map<std::string, std::string> files;
    std::optional<VexloError> failure;
    std::latch* meet = nullptr;
    std::mutex mutex;
    std::vector<fs::path> destinations;

private:
    std::string name_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the access and modification times both to atime, in whole seconds. The stream is closed
// before the times are set, since a later write would move the modification time again. A failed
// assertion here leaves only this helper, not the calling test.
void write_file(const fs::path& p, std::size_t size, std::time_t atime) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    const struct timespec times[2] = {{atime, 0}, {atime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::vector<fs::path> files_below(const fs::path& dir) {
    std::vector<fs::path> out;
    // The iterator throws when dir does not exist, so a call also demands that the folder is
    // there. The order of iteration is unspecified, hence the sort before comparing.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test an empty folder of its own, which serves as the cache or as the parent of one.
class CloudCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Process id plus a random number keeps test runs going on at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("vexlo-cloudlib-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error code, a failed clean-up is ignored instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

}  // namespace

TEST(CloudPaths, FormatAndParse) {
    struct Case {
        const char* id;
        const char* name;
        const char* path;
    };
    // In ids, "%" and "/" are escaped, so parse can give back the exact id: "%2F" is written as
    // "%252F" and decodes once to "%2F". In names, slashes, backslashes and colons turn into "_"
    // for good, which does no harm because parse returns only the provider and the id.
    const Case cases[] = {
        {"9F1A/L0/001", "IMG_0001.HEIC", "cloud://photos/9F1A%2FL0%2F001/IMG_0001.HEIC"},
        {"a%/b", "x.jpg", "cloud://photos/a%25%2Fb/x.jpg"},
        {"%2F", "x.jpg", "cloud://photos/%252F/x.jpg"},
        {"%252F", "x", "cloud://photos/%25252F/x"},
        {"id", "a/b:c.jpg", "cloud://photos/id/a_b_c.jpg"},
        {"id", "a\\b", "cloud://photos/id/a_b"},
        {"id", "", "cloud://photos/id/"},
        {"é/ü", "ß.png", "cloud://photos/é%2Fü/ß.png"},
    };
    for (const auto& c : cases) {
        const std::string path = cloudlib::path_of("photos", c.id, c.name);
        EXPECT_EQ(path, c.path);
        const auto parsed = cloudlib::parse(path);
        ASSERT_TRUE(parsed) << path;
        EXPECT_EQ(*parsed, (cloudlib::CloudPath{"photos", c.id})) << path;
        EXPECT_TRUE(cloudlib::is_cloud(path));
    }
    // The explicit length is needed, as a plain literal would end at the NUL and the name would be
    // just "a".
    const std::string with_nul = cloudlib::path_of("p", "i", std::string("a\0b", 3));
    EXPECT_EQ(with_nul, "cloud://p/i/a_b");
}

TEST(CloudPaths, TextsThatDoNotParse) {
    // Provider and id must both be non-empty and the scheme is case-sensitive. The name may be
    // missing, and whatever follows the id is ignored.
    const std::pair<const char*, std::optional<cloudlib::CloudPath>> cases[] = {
        {"cloud://photos", std::nullopt},
        {"cloud://photos/", std::nullopt},
        {"cloud:///id/x", std::nullopt},
        {"cloud://photos//x", std::nullopt},
        {"/Users/x/a.jpg", std::nullopt},
        {"cloud:/photos/id", std::nullopt},
        {"Cloud://photos/id", std::nullopt},
        {"cloud://photos/id", cloudlib::CloudPath{"photos", "id"}},
        {"cloud://photos/id/name/more/parts", cloudlib::CloudPath{"photos", "id"}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(cloudlib::parse(text), want) << text;

    EXPECT_FALSE(cloudlib::is_cloud("cloud:/"));
    // is_cloud looks at the prefix alone, so a text can be a cloud text and still fail to parse.
    EXPECT_TRUE(cloudlib::is_cloud("cloud://"));
    EXPECT_EQ(cloudlib::root("photos"), "cloud://photos");
}

TEST(CloudPaths, CacheFileNames) {
    EXPECT_EQ(cloudlib::fnv1a64(""), 0xcbf29ce484222325ULL);
    // This value, in hex, is the file stem in the table below, where the id is "a". A change to
    // the hash would give other names, and files cached earlier would no longer be found.
    EXPECT_EQ(cloudlib::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    struct Case {
        const char* name;
        bool original;
        const char* file;
    };
    // Originals keep the last extension of the name, so "a.tar.gz" gives ".gz". Without a usable
    // one (no dot, only a leading dot, nothing after the dot, or bytes that are not UTF-8) they
    // get ".bin". Previews get ".jpg" whatever the name says.
    const Case cases[] = {
        {"IMG_0001.HEIC", true, "/c/photos/original/af63dc4c8601ec8c.HEIC"},
        {"IMG_0001.HEIC", false, "/c/photos/preview/af63dc4c8601ec8c.jpg"},
        {"clip", true, "/c/photos/original/af63dc4c8601ec8c.bin"},
        {"clip", false, "/c/photos/preview/af63dc4c8601ec8c.jpg"},
        {"a.tar.gz", true, "/c/photos/original/af63dc4c8601ec8c.gz"},
        {".hidden", true, "/c/photos/original/af63dc4c8601ec8c.bin"},
        {"trailing.", true, "/c/photos/original/af63dc4c8601ec8c.bin"},
        {"bad.\xff", true, "/c/photos/original/af63dc4c8601ec8c.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cloudlib::cache_file("/c", "photos", "a", c.name, c.original), fs::path(c.file)) << c.name;
    }
}

TEST(CloudRegistry, InstallLookupAndReplace) {
    auto first = std::make_shared<FakeProvider>("reg-photos");
    auto second = std::make_shared<FakeProvider>("reg-photos");
    auto other = std::make_shared<FakeProvider>("reg-other");
    cloudlib::install(first, fs::path("/tmp/a"));
    cloudlib::install(other, fs::path("/tmp/b"));
    EXPECT_EQ(cloudlib::provider("reg-photos"), first);
    EXPECT_EQ(cloudlib::cache_dir(), fs::path("/tmp/b"));
    // Installing under a known name replaces that provider and leaves the others. The cache folder
    // is one setting for all of them and the last install decides it, so nullopt here clears
    // "/tmp/b".
    cloudlib::install(second, std::nullopt);
    EXPECT_EQ(cloudlib::provider("reg-photos"), second);
    EXPECT_EQ(cloudlib::provider("reg-other"), other);
    EXPECT_EQ(cloudlib::provider("reg-photo"), nullptr);
    EXPECT_EQ(cloudlib::provider("REG-PHOTOS"), nullptr);
    EXPECT_FALSE(cloudlib::cache_dir());

    EXPECT_EQ(cloudlib::provider_of_root("cloud://reg-photos"), second);
    // Only the bare root names a provider; a path below it does not.
    EXPECT_EQ(cloudlib::provider_of_root("cloud://reg-photos/x"), nullptr);
    EXPECT_EQ(cloudlib::provider_of_root("cloud://"), nullptr);
    EXPECT_EQ(cloudlib::provider_of_root("reg-photos"), nullptr);
}

TEST_F(CloudCache, LocalFailures) {
    auto fake = std::make_shared<FakeProvider>("fail-photos");
    cloudlib::install(fake, std::nullopt);
    struct Case {
        std::string path;
        VexloError error;
    };
    // The checks run in this order: path form, provider, cache folder. No cache is set for any of
    // these rows, yet the second one reports the missing provider.
    const Case cases[] = {
        {"cloud://fail-photos", VexloError::io("cloud://fail-photos is not a cloud path")},
        {"cloud://nobody/id/x.jpg", VexloError::invalid("nobody is not available on this computer")},
        {"cloud://fail-photos/id/x.jpg", VexloError::invalid("the cloud cache is not set up")},
    };
    for (const auto& c : cases) {
        const auto got = cloudlib::local(c.path, true);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), c.error) << c.path;
    }

    // Plain paths, and texts that are not UTF-8, are their own files.
    for (const char* plain : {"/Users/x/a.jpg", "relative/b.png", "cloud://\xff/id/x"}) {
        const auto got = cloudlib::local(plain, true);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, fs::path(plain));
    }

    // A cache folder that cannot be made.
    std::ofstream(dir / "not-a-folder") << "x";
    cloudlib::install(fake, dir / "not-a-folder");
    const auto got = cloudlib::local("cloud://fail-photos/id/x.jpg", true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), VexloError::Kind::Io);
    // No attempt so far reached the provider: each one failed, or returned a plain path, before a
    // fetch.
    EXPECT_TRUE(fake->destinations.empty());
}

TEST_F(CloudCache, LocalFetchesOnceAndReusesTheCache) {
    auto fake = std::make_shared<FakeProvider>("once-photos");
    fake->files["A/1"] = "original bytes";
    cloudlib::install(fake, dir);

    const std::string path = cloudlib::path_of("once-photos", "A/1", "IMG_1.HEIC");
    const auto first = cloudlib::local(path, true);
    ASSERT_TRUE(first) << first.error().log_form();
    EXPECT_EQ(*first, cloudlib::cache_file(dir, "once-photos", "A/1", "IMG_1.HEIC", true));
    EXPECT_EQ(read_file(*first), "original bytes");

    const auto again = cloudlib::local(path, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // The fake records one destination per fetch, so an unchanged count proves that the second
    // call was answered from the cache.
    EXPECT_EQ(fake->destinations.size(), 1u);

    const auto preview = cloudlib::local(path, false);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->filename().extension(), ".jpg");
    EXPECT_EQ(read_file(*preview), "preview of original bytes");
    EXPECT_EQ(fake->destinations.size(), 2u);

    // The part file sat beside the cache file under a name of its own.
    const fs::path part = fake->destinations[0];
    EXPECT_EQ(part.parent_path(), first->parent_path());
    EXPECT_EQ(part.extension(), ".part");
    EXPECT_TRUE(part.filename().string().starts_with(first->stem().string() + "." + std::to_string(getpid()) + "-"));
    // One original and one preview remain.
    EXPECT_EQ(files_below(dir).size(), 2u) << "no part files left behind";
}

TEST_F(CloudCache, FailedFetchLeavesNothingAndIsCounted) {
    auto fake = std::make_shared<FakeProvider>("broken-photos");
    fake->failure = VexloError::invalid("Photos took too long to give the file.");
    cloudlib::install(fake, dir);
    // The counter covers the whole process and other tests may have raised it, so only the
    // difference counts.
    const auto before = cloudlib::fetch_failures();

    const auto got = cloudlib::local(cloudlib::path_of("broken-photos", "x", "a.jpg"), true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), *fake->failure);
    EXPECT_EQ(cloudlib::fetch_failures(), before + 1);
    // The provider's folder must exist even after a failed fetch, or the listing would throw. The
    // "half" the fake wrote has to be gone.
    EXPECT_TRUE(files_below(dir / "broken-photos").empty());

    // With failure cleared, the empty map makes the fake report an unknown id. This error comes
    // without any file written and is counted too.
    fake->failure.reset();
    const auto missing = cloudlib::local(cloudlib::path_of("broken-photos", "x", "a.jpg"), true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(cloudlib::fetch_failures(), before + 2);
}

TEST_F(CloudCache, TwoFetchesOfOneItemWriteApart) {
    auto fake = std::make_shared<FakeProvider>("race-photos");
    fake->files["same"] = std::string(100000, 'q');
    // The latch opens only when two fetches have arrived. If local() let the second caller wait
    // for the first one's result, this test would hang.
    std::latch meet(2);
    fake->meet = &meet;  // both fetches are under way before either writes
    cloudlib::install(fake, dir);

    const std::string path = cloudlib::path_of("race-photos", "same", "v.mov");
    vexlo::core::Result<fs::path> results[2] = {fs::path(), fs::path()};
    // Each thread writes its own array element, so the results need no lock.
    std::thread a([&] { results[0] = cloudlib::local(path, true); });
    std::thread b([&] { results[1] = cloudlib::local(path, true); });
    a.join();
    b.join();

    // Both threads are joined, so the vector can be read without the mutex.
    ASSERT_EQ(fake->destinations.size(), 2u);
    EXPECT_NE(fake->destinations[0], fake->destinations[1]);
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().log_form();
        EXPECT_EQ(read_file(*r), fake->files["same"]);
    }
    // The two downloads used separate part files but end as a single cache file.
    EXPECT_EQ(files_below(dir), std::vector<fs::path>{fs::relative(*results[0], dir)});
}

TEST_F(CloudCache, TrimDeletesOldestFirstWithinBudget) {
    // Access times, oldest first: c, a, b, d; 375 bytes in all.
    const auto fill = [](const fs::path& cache) {
        write_file(cache / "photos/original/a.jpg", 100, 2000);
        write_file(cache / "photos/original/b.jpg", 200, 3000);
        write_file(cache / "photos/preview/c.jpg", 50, 1000);
        write_file(cache / "photos/preview/d.7.part", 25, 4000);
    };
    struct Case {
        std::uint64_t budget;
        std::uint64_t deleted;
        std::vector<fs::path> left;
    };
    // Deletion goes on only while the total is above the budget. At 374 the tree is one byte over,
    // so c goes (50). At 225, c and a go (150) and exactly 225 bytes remain, which is allowed. At
    // 24 even the 25-byte part file has to go.
    const Case cases[] = {
        {375, 0, {"photos/original/a.jpg", "photos/original/b.jpg", "photos/preview/c.jpg", "photos/preview/d.7.part"}},
        {1000,
         0,
         {"photos/original/a.jpg", "photos/original/b.jpg", "photos/preview/c.jpg", "photos/preview/d.7.part"}},
        {374, 50, {"photos/original/a.jpg", "photos/original/b.jpg", "photos/preview/d.7.part"}},
        {225, 150, {"photos/original/b.jpg", "photos/preview/d.7.part"}},
        {25, 350, {"photos/preview/d.7.part"}},
        {24, 375, {}},
        {0, 375, {}},
    };
    for (const auto& c : cases) {
        // The budgets are all different, so each row fills and trims a tree of its own.
        const fs::path cache = dir / ("case-" + std::to_string(c.budget));
        fill(cache);
        EXPECT_EQ(cloudlib::trim(cache, c.budget), c.deleted) << c.budget;
        std::vector<fs::path> left;
        for (const auto& f : files_below(cache))
            if (fs::is_regular_file(cache / f)) left.push_back(f);
        EXPECT_EQ(left, c.left) << c.budget;
    }
    EXPECT_EQ(cloudlib::trim(dir / "no-such-folder", 0), 0u);
}

TEST_F(CloudCache, TrimNeverFollowsALinkOutOfTheCache) {
    const fs::path cache = dir / "cloud-cache";
    const fs::path outside = dir / "my-pictures";
    // The outside files are older than a.jpg, so a trim that followed the links would delete them
    // first.
    write_file(outside / "holiday.jpg", 5000, 1000);
    write_file(outside / "deeper/other.jpg", 5000, 1000);
    write_file(cache / "photos/original/a.jpg", 100, 2000);
    fs::create_directory_symlink(outside, cache / "photos" / "linked");
    fs::create_symlink(outside / "holiday.jpg", cache / "photos" / "file-link.jpg");

    const std::uint64_t deleted = cloudlib::trim(cache, 0);
    EXPECT_TRUE(fs::exists(outside / "holiday.jpg"));
    EXPECT_TRUE(fs::exists(outside / "deeper/other.jpg"));
    EXPECT_EQ(fs::file_size(outside / "holiday.jpg"), 5000u);
    EXPECT_FALSE(fs::exists(cache / "photos/original/a.jpg"));
    // The links themselves are cache entries and may go; what they point at stays.
    EXPECT_FALSE(fs::is_symlink(cache / "photos" / "linked"));
    // At least the 100 bytes of a.jpg are counted. The upper bound shows that no 5000-byte target
    // was added, while leaving room for the small sizes of the links themselves.
    EXPECT_LT(deleted, 5000u);
    EXPECT_GE(deleted, 100u);
}
