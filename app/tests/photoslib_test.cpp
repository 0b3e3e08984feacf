// The Photos provider over a fake library: items made from assets, the access
// answers, and fetches of originals and previews, also through the cloud cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "fake_photos.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using photoslib::Access;
using photoslib::Asset;
using photoslib::Resource;

// A std::string so it can be joined to the "error: " prefix that listed() puts before a failure.
const std::string kNotAllowedText(photoslib::kNotAllowed);

// A complete image that each test then alters in one respect. The dates have different fractions,
// .75 and .5, so a result shows which date it came from and whether the part below a second was
// kept. No location is set.
Asset image_asset(std::string id) {
    Asset a;
    a.local_id = std::move(id);
    a.media_type = photoslib::kMediaImage;
    a.creation_date = 1'600'000'000.75;
    a.modification_date = 1'600'000'100.5;
    a.pixel_width = 4032;
    a.pixel_height = 3024;
    a.resources = {{photoslib::kResourcePhoto, "IMG_0001.HEIC", 2'000'000}};
    return a;
}

// Seconds east of GMT: the time zone set for one test.
class TimeZone {
public:
    // TZ belongs to the whole process, and tzset() makes the C library take up the new value. The
    // old value is copied first, because the pointer from getenv() may not outlast the setenv()
    // call.
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An empty old_ means TZ was not set at all, which is different from being set to an empty
    // string, so it is removed again. The second tzset() is needed for the restored zone to take
    // effect.
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Each case starts from a fresh image_asset("A"), applies its one change and checks what item_of()
// makes of it, so cases do not affect each other and can be added in any order.
TEST(PhotosItems, AssetsBecomeItemsAsTheLibraryDescribesThem) {
    // POSIX counts the offset in TZ westwards, so "XST-2" is two hours east of GMT, or +7200 s.
    // The object has to live until the loop below is done.
    const TimeZone two_hours_east("XST-2");
    struct Case {
        const char* what;
        std::function<void(Asset&)> change;
        // A failing ASSERT inside one of these lambdas returns from the lambda only, so an absent
        // item is not dereferenced and the remaining cases still run.
        std::function<void(std::optional<core::cloudlib::Item>&)> expect;
    };
    const std::vector<Case> cases = {
        {"an image", [](Asset&) {},
         [](auto& item) {
             ASSERT_TRUE(item);
             EXPECT_EQ(item->id, "A");
             EXPECT_EQ(item->name, "IMG_0001.HEIC");
             EXPECT_EQ(item->kind, core::MediaKind::Photo);
             EXPECT_EQ(item->size, 2'000'000);
             // Taken from the modification date: 1,600,000,100.5 s times 1000, with the half
             // second kept.
             EXPECT_EQ(item->mtime_ms, 1'600'000'100'500);
             // Taken from the creation date, with its .75 s dropped and the zone's 7200 s added.
             EXPECT_EQ(item->taken, 1'600'000'000 + 7200);  // local wall-clock seconds
             EXPECT_EQ(item->width, 4032u);
             EXPECT_EQ(item->height, 3024u);
             EXPECT_FALSE(item->duration_ms);
             EXPECT_FALSE(item->location);
         }},
        {"a video",
         [](Asset& a) {
             a.media_type = photoslib::kMediaVideo;
             a.duration = 12.3456;
             // The video resource comes second on purpose, so taking the first in the list would
             // give the wrong name and a size of 10.
             a.resources = {{5, "extra.bin", 10}, {photoslib::kResourceVideo, "IMG_0002.MOV", std::nullopt}};
         },
         [](auto& item) {
             ASSERT_TRUE(item);
             EXPECT_EQ(item->kind, core::MediaKind::Video);
             // 12.3456 s is 12345.6 ms; the remainder is cut off, not rounded up to 12346.
             EXPECT_EQ(item->duration_ms, 12'345);
             EXPECT_EQ(item->name, "IMG_0002.MOV");  // the video resource, not the first
             EXPECT_EQ(item->size, 0);               // no file size given
         }},
        {"audio", [](Asset& a) { a.media_type = 3; }, [](auto& item) { EXPECT_FALSE(item); }},
        {"no resources", [](Asset& a) { a.resources.clear(); }, [](auto& item) { EXPECT_FALSE(item); }},
        {"only other resources",
         [](Asset& a) {
             // Neither resource is the photo itself, so the item falls back to the first one in
             // the list and is not dropped.
             a.resources = {{7, "first.xmp", 5}, {8, "second.aae", 6}};
         },
         [](auto& item) {
             ASSERT_TRUE(item);
             EXPECT_EQ(item->name, "first.xmp");
         }},
        {"no modification date", [](Asset& a) { a.modification_date.reset(); },
         [](auto& item) { EXPECT_EQ(item->mtime_ms, 1'600'000'000'750); }},
        {"no dates at all", [](Asset& a) { a.modification_date.reset(), a.creation_date.reset(); },
         [](auto& item) {
             // The two dates differ when unknown: mtime_ms becomes 0, while taken stays empty and
             // so cannot be mistaken for a day in 1970.
             EXPECT_EQ(item->mtime_ms, 0);
             EXPECT_FALSE(item->taken);
         }},
        {"a place",
         [](Asset& a) {
             a.location = {{48.5, -2.25}};
         },
         [](auto& item) {
             EXPECT_EQ(item->location, (std::pair<double, double>{48.5, -2.25}));
         }},
        {"at 0,0",
         [](Asset& a) {
             // Both numbers are within range, yet the exact pair 0,0 counts as no position.
             a.location = {{0.0, 0.0}};
         },
         [](auto& item) { EXPECT_FALSE(item->location); }},
        {"at latitude 91",
         [](Asset& a) {
             a.location = {{91.0, 10.0}};
         },
         [](auto& item) { EXPECT_FALSE(item->location); }},
        {"at longitude -181",
         [](Asset& a) {
             a.location = {{10.0, -181.0}};
         },
         [](auto& item) { EXPECT_FALSE(item->location); }},
        {"a position that is no number",
         [](Asset& a) {
             // NaN compares false with every bound, so a check that only asks "below the minimum
             // or above the maximum" would let it through.
             a.location = {{std::nan(""), 10.0}};
         },
         [](auto& item) { EXPECT_FALSE(item->location); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Asset a = image_asset("A");
        c.change(a);
        auto item = photoslib::item_of(a);
        c.expect(item);
    }
}

// photos_ and the tests share one fake_, so a change made to the fake in the middle of a test is
// seen by the next list() or fetch(). Each test starts with assets A and B and a temporary folder
// of its own.
class PhotosProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vexlo-photos-XXXXXX").string();
        // mkdtemp() writes the final name over the X's in place, hence the modifiable local
        // string.
        dir_ = ::mkdtemp(tmpl.data());
        fake_->set_assets({image_asset("A"), image_asset("B")});
    }
    void TearDown() override {
        // The installed provider is state of the whole process, so it is taken out before the
        // folder that holds its cache is deleted, and does not reach the next test.
        core::cloudlib::install(nullptr, std::nullopt);
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of TearDown().
        fs::remove_all(dir_, ec);
    }
    // Puts a failure at the end of the ids as "error: ...", so one comparison checks both the
    // items and the outcome. An expected list holding only the error also proves that no item was
    // visited before it.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        auto ok = photos_.list([&](const core::cloudlib::Item& item) {
            ids.push_back(item.id);
            return true;
        });
        if (!ok) ids.push_back("error: " + ok.error().text());
        return ids;
    }
    // An empty string means the fetch succeeded. Every call writes to the same "out" file, which
    // suits tests that look only at the text.
    std::string fetch_error(const std::string& id, bool original) {
        auto got = photos_.fetch(id, original, dir_ / "out");
        return got ? "" : got.error().text();
    }

    fs::path dir_;
    std::shared_ptr<FakePhotos> fake_ = std::make_shared<FakePhotos>();
    // Must stay below fake_: members are initialised in the order they are declared, and this one
    // is built from it.
    photoslib::Photos photos_{fake_};
};

TEST_F(PhotosProviderTest, EachAccessStateListsOrRefusesWithItsSentence) {
    struct Case {
        Access status;
        std::optional<Access> answer;  // the user's answer to the request; none: never answered
        bool can_ask;
        std::vector<std::string> listed;
    };
    const std::vector<std::string> both = {"A", "B"};
    const std::vector<std::string> refused = {"error: " + kNotAllowedText};
    const std::vector<Case> cases = {
        {Access::Authorized, std::nullopt, true, both},
        {Access::Limited, std::nullopt, true, both},
        {Access::Denied, Access::Authorized, true, refused},  // never asked again
        {Access::Restricted, std::nullopt, true, refused},
        {Access::NotDetermined, Access::Authorized, true, both},
        {Access::NotDetermined, Access::Limited, true, both},
        {Access::NotDetermined, Access::Denied, true, refused},
        {Access::NotDetermined, std::nullopt, true, refused},  // the request went unanswered
        {Access::NotDetermined, Access::Authorized, false, {"error: " + std::string(photoslib::kCannotAsk)}},
    };
    // The same photos_ goes through all cases, so an access answer remembered from an earlier case
    // would show up as a wrong list in a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        fake_->set_access(c.status);
        fake_->answer_access = c.answer;
        fake_->can_ask = c.can_ask;
        EXPECT_EQ(listed(), c.listed);
        // Compares the expected lists by value. The kCannotAsk case has another sentence, so its
        // fetch is not checked here.
        if (c.listed == refused) {
            EXPECT_EQ(fetch_error("A", true), kNotAllowedText);
        }
    }
    // A computer without a Photos library has no access to ask for.
    fake_->set_access(Access::Authorized);
    fake_->library = false;
    EXPECT_EQ(listed(), std::vector<std::string>{"error: photos is not available on this computer"});
    EXPECT_EQ(fetch_error("A", true), "photos is not available on this computer");
}

TEST_F(PhotosProviderTest, ListingEndsWhenTheVisitorSaysStop) {
    std::vector<std::string> ids;
    // Stopping early counts as success: list() must return a value, not an error. B is in the
    // library too, so its absence from ids shows that the visitor was not called again.
    ASSERT_TRUE(photos_.list([&](const core::cloudlib::Item& item) {
        ids.push_back(item.id);
        return false;
    }));
    EXPECT_EQ(ids, std::vector<std::string>{"A"});
}

TEST_F(PhotosProviderTest, FetchFailuresHaveTheirOwnSentences) {
    // This asset exists but has no resources, so its original fails with kNoFile, unlike the
    // unknown id "gone", which gives kGone. Its preview does not need a resource and gets as far
    // as the picture check.
    Asset bare = image_asset("bare");
    bare.resources.clear();
    fake_->set_assets({image_asset("A"), image_asset("B"), bare});
    // The newline at the end is trimmed: the expected sentence stops at "lost."
    fake_->write_errors["A"] = "The network connection was lost.\n";
    photoslib::ImageAnswer empty_picture;
    empty_picture.picture = image::Picture{};
    // The answer brings an information text but no picture; the caller still gets the fixed
    // kNoPicture sentence.
    fake_->images["A"] = photoslib::ImageAnswer{std::nullopt, photoslib::ImageAnswer::Info{"Not in the cloud"}};
    fake_->images["bare"] = empty_picture;
    struct Case {
        const char* id;
        bool original;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"gone", true, std::string(photoslib::kGone)},
        {"gone", false, std::string(photoslib::kGone)},
        {"bare", true, std::string(photoslib::kNoFile)},
        {"A", true, "Photos could not give the file: The network connection was lost."},
        {"B", true, std::string(photoslib::kTooLong)},        // the system dropped its answer
        {"A", false, std::string(photoslib::kNoPicture)},     // no picture
        {"bare", false, std::string(photoslib::kNoPicture)},  // a picture without pixels
        {"B", false, std::string(photoslib::kNoPicture)},     // no answer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.original ? " original" : " preview"));
        EXPECT_EQ(fetch_error(c.id, c.original), c.error);
    }
}

TEST_F(PhotosProviderTest, APreviewFitsWithin1600AndAnOriginalIsWrittenAsItIs) {
    // These eight bytes are no decodable picture, so the original can only arrive by being copied
    // byte for byte.
    const std::vector<std::uint8_t> heic = {'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
    fake_->originals["A"] = heic;
    // The longer side goes from 2400 to 1600, a factor of 2/3, which takes 1800 to 1200 and keeps
    // the shape.
    fake_->images["A"].picture =
        image::Picture{2400, 1800, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(2400 * 1800 * 3, 90)};
    // The longer side is 1200, already within 1600, so the size stays 900 by 1200: previews are
    // not enlarged.
    fake_->images["B"].picture =
        image::Picture{900, 1200, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(900 * 1200 * 3, 90)};
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };

    ASSERT_TRUE(photos_.fetch("A", false, dir_ / "a.jpg"));
    // The size is read back from the written file, which also shows that the preview was stored as
    // a JPEG.
    EXPECT_EQ(image::jpeg::dimensions(read(dir_ / "a.jpg")), (std::pair<std::uint32_t, std::uint32_t>{1600, 1200}));
    ASSERT_TRUE(photos_.fetch("B", false, dir_ / "b.jpg"));
    EXPECT_EQ(image::jpeg::dimensions(read(dir_ / "b.jpg")), (std::pair<std::uint32_t, std::uint32_t>{900, 1200}));
    ASSERT_TRUE(photos_.fetch("A", true, dir_ / "a.heic"));
    EXPECT_EQ(read(dir_ / "a.heic"), heic);

    // A destination that cannot be written: the file system's own text.
    auto unwritable = photos_.fetch("A", false, dir_ / "no-such-folder" / "a.jpg");
    // The same picture was written without trouble above, so only the absent folder can cause this
    // failure; fetch() does not create it.
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().text(), "No such file or directory");
}

TEST_F(PhotosProviderTest, TheCloudCacheKeepsAFetchFailureTextAndCachesWhatCame) {
    // The cloud cache takes a shared provider, so the fixture's plain photos_ member is not used
    // here.
    auto photos = std::make_shared<photoslib::Photos>(fake_);
    core::cloudlib::install(photos, dir_ / "cache");
    fake_->write_errors["A"] = "The disk is full.";
    fake_->originals["B"] = {1, 2, 3};
    const std::string a = core::cloudlib::path_of("photos", "A", "IMG_0001.HEIC");
    const std::string b = core::cloudlib::path_of("photos", "B", "IMG_0001.HEIC");

    // The failure count belongs to the process and may already be above zero, so the test compares
    // the difference and not the number itself.
    const auto failures = core::cloudlib::fetch_failures();
    auto failed = core::cloudlib::local(a, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().user_message(), "Photos could not give the file: The disk is full.");
    EXPECT_EQ(core::cloudlib::fetch_failures(), failures + 1);

    auto got = core::cloudlib::local(b, true);
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(fs::file_size(*got), 3u);
    // Cached: served again after the picture left Photos.
    fake_->set_assets({});
    auto again = core::cloudlib::local(b, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got);
    // Asks for the preview of the same item. Only the original was cached, so this goes to Photos
    // and finds the asset gone.
    auto gone = core::cloudlib::local(b, false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().user_message(), photoslib::kGone);
}

}  // namespace
}  // namespace vexlo::app::testing
