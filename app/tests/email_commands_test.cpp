// Subjects, e-mail facts and drafts through the real dispatcher; the drafts
// go to the recording opener of a contained app.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "vexlo/app/mail/email_commands.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/mail/address_list.hpp"
#include "vexlo/app/mail/subject.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

TEST(EmailSubjects, Rules) {
    EXPECT_EQ(subject::short_date(0), "1 Jan 1970");
    // One second before the epoch belongs to the day before, so the division into days has to
    // round down and not towards zero.
    EXPECT_EQ(subject::short_date(-1), "31 Dec 1969");
    EXPECT_EQ(subject::short_date(1'700'000'000), "14 Nov 2023");
    const std::int64_t mar3 = 1709424000, mar9 = 1709942400;  // 2024-03-03 and 2024-03-09, 00:00 UTC
    std::vector<std::int64_t> twelve(6, mar3);
    // Six photos on each of two days give a range from the first day to the last. The extra hour
    // stays within 9 March, so the time of day does not affect the text.
    twelve.insert(twelve.end(), 6, mar9 + 3600);
    EXPECT_EQ(subject::many_subject(12, twelve), "Photos: 12 items \u2013 3 Mar 2024 to 9 Mar 2024");
    EXPECT_EQ(subject::many_subject(2, {}), "Photos: 2 items");
    // Two times on the same day give one date and not a range.
    EXPECT_EQ(subject::many_subject(2, {mar3 + 60, mar3 + 7200}), "Photos: 2 items \u2013 3 Mar 2024");
    EXPECT_EQ(subject::many_subject(1, {mar3}), "Photos: 1 item \u2013 3 Mar 2024");
    // Without people, place or date, the file name is the last resort.
    EXPECT_EQ(subject::email_subject({}, std::nullopt, std::nullopt, "IMG_1.JPG"), "Photo: IMG_1.JPG");
    // Names are trimmed, blank ones dropped and repeats removed before they are joined, so " Ann "
    // does not count as a second person.
    EXPECT_EQ(subject::email_subject({"Ann", " Ann ", "", "Bob"}, std::nullopt, std::nullopt, "x"),
              "Photo: Ann and Bob");
    // From the third name on, the rest are shortened to "...". The time 0 is a real date, 1 Jan
    // 1970, and is different from having none.
    EXPECT_EQ(subject::email_subject({"Ann", "Bob", "Cy"}, std::string(" Oslo "), 0, "x"),
              "Photo: Ann, Bob ..., Oslo \u2013 1 Jan 1970");
    EXPECT_EQ(subject::email_subject({}, std::nullopt, 1'700'000'000, "x"), "Photo: 14 Nov 2023");
}

TEST(EmailDrafts, BudgetsAndSplits) {
    // The limit is kept between 1 and 500 MB, counted as 1,048,576 bytes each: 0 becomes 1 and
    // 1000 becomes 500.
    EXPECT_EQ(message_budget(0), 1048576u);
    EXPECT_EQ(message_budget(20), 20971520u);
    EXPECT_EQ(message_budget(1000), 524288000u);
    using Split = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(split_messages(std::vector<std::uint64_t>(4, 5'000'000), message_budget(20)), (Split{{0, 1, 2}, {3}}));
    // Two files of 8,000,000 bytes would fit under 20,971,520 as they are, but not as attachments:
    // base64 adds a third, which makes about 21.3 million. Three of 5,000,000 come to 20 million
    // and still fit above.
    EXPECT_EQ(split_messages(std::vector<std::uint64_t>(3, 8'000'000), message_budget(20)), (Split{{0}, {1}, {2}}));
    // A file too large for the budget still gets a message of its own and is not dropped.
    EXPECT_EQ(split_messages({30'000'000, 10}, message_budget(20)), (Split{{0}, {1}}));
}

TEST(EmailDrafts, CleanTo) {
    // Commas, semicolons, spaces and line breaks all separate addresses. A repeat that differs
    // just in case is dropped, and the first spelling is kept.
    EXPECT_EQ(*address_list::clean_to(" a@x.com,b@y.org;\nA@X.com  c@z.io "),
              (std::vector<std::string>{"a@x.com", "b@y.org", "c@z.io"}));
    EXPECT_TRUE(address_list::clean_to("")->empty());
    for (const char* bad : {"@x.com", "a@xcom", "a@.x.com", "a@x.com.", "a@b@x.com", "a\"b@x.com", "a<b@x.com"})
        EXPECT_EQ(address_list::clean_to(bad).error().user_message(),
                  std::string("\u201c") + bad + "\u201d is not an email address.");
}

// Adds photo rows and files on disk to the library fixture, and gives access to the drafts that
// the commands handed over.
class EmailCommands : public LibraryCommandTest {
protected:
    // The cast relies on the fixture having put a RecordingOpener into the managed state; with
    // another opener it would be undefined behaviour.
    RecordingOpener& opener() { return static_cast<RecordingOpener&>(*app_->managed().get<AppState>()->opener); }
    // Adds a library row for a file that must already exist, because its size is read from disk.
    // The width is also used as the height, and no width leaves both unknown.
    std::int64_t item(const std::filesystem::path& file, std::optional<std::int64_t> taken,
                      core::MediaKind kind = core::MediaKind::Photo, std::optional<std::uint32_t> w = std::nullopt) {
        core::PhotoMeta m;
        m.taken_at = taken;
        m.kind = kind;
        m.width = w;
        m.height = w;
        auto folder = index::FolderStore(db()).add_folder(file.parent_path().string());
        return *index::PhotoStore(db()).upsert_photo(*folder, file.string(),
                                                     std::int64_t(std::filesystem::file_size(file)), 1, m);
    }
    // Sets the length without writing data, so files of several megabytes cost almost nothing. The
    // content is zeros, so this suits tests that look at sizes and names but not at pictures.
    std::filesystem::path sparse(const std::string& name, std::uintmax_t size) {
        const auto f = home_ / "files" / name;
        std::filesystem::create_directories(f.parent_path());
        // resize_file needs an existing file, so an empty one is created first.
        std::ofstream(f).close();
        std::filesystem::resize_file(f, size);
        return f;
    }
    std::filesystem::path big_jpeg(const std::string& rel) {
        const auto f = home_ / "big" / rel;
        std::filesystem::create_directories(f.parent_path());
        image::Picture pic{3000, 2000, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(3000 * 2000 * 3)};
        // Scatters the pixel values so that the JPEG compresses badly and stays large; a plain
        // colour would shrink to very little.
        for (std::size_t i = 0; i < pic.pixels.size(); ++i)
            pic.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        auto bytes = image::jpeg::encode(pic, 95);
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        return f;
    }
};

TEST_F(EmailCommands, InfoCountsWhatIsStillThere) {
    EXPECT_EQ(call("email_info", {{"ids", json::array()}, {"lang", "en"}}).text,
              R"({"count":0,"photos":0,"videos":0,"total_bytes":0,"largest_bytes":0,"subject":""})");
    const auto a = item(sparse("IMG_1.JPG", 300), std::nullopt);
    const auto v = item(sparse("clip.mov", 1000), 1'700'000'000, core::MediaKind::Video);
    const auto gone = item(sparse("gone.jpg", 5), std::nullopt);
    // The file stays on disk. The flag in the row is what takes the item out of the count.
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    EXPECT_EQ(ok("email_info", {{"ids", {a}}, {"lang", "en"}})["subject"], "Photo: IMG_1.JPG");
    // The missing item and the unknown id 999 are left out, but a repeated id counts each time: a,
    // v and a give 3 items and 300 + 1000 + 300 = 1600 bytes. The date comes from the video, the
    // one item with a time taken.
    EXPECT_EQ(
        call("email_info", {{"ids", {a, v, gone, 999, a}}, {"lang", "en"}}).text,
        R"({"count":3,"photos":2,"videos":1,"total_bytes":1600,"largest_bytes":1000,"subject":"Photos: 3 items – 14 Nov 2023"})");
}

TEST_F(EmailCommands, DraftsSplitBySizeWithNumberedSubjects) {
    std::vector<std::int64_t> ids;
    // The times taken are one second apart in the order of the names, which gives the drafts below
    // a known order.
    for (int i = 0; i < 4; ++i)
        ids.push_back(item(sparse(std::to_string(i) + ".mov", 5'000'000), 1'700'000'000 + i, core::MediaKind::Video));
    EXPECT_EQ(error("email_photos", {{"ids", ids},
                                     {"lang", "en"},
                                     {"mode", "split"},
                                     {"limitMb", 20},
                                     {"subject", "a\nb"},
                                     {"to", ""},
                                     {"body", ""}}),
              "The subject has to be on one line.");
    EXPECT_EQ(error("email_photos", {{"ids", ids},
                                     {"lang", "en"},
                                     {"mode", "split"},
                                     {"limitMb", 20},
                                     {"subject", nullptr},
                                     {"to", "ann@x.com, @x.com"},
                                     {"body", ""}}),
              "\u201c@x.com\u201d is not an email address.");
    // The ids are sent out of order to show that the drafts are sorted by time taken and not by
    // the order of the request.
    auto r = call("email_photos", {{"ids", {ids[3], ids[1], ids[0], ids[2]}},
                                   {"lang", "en"},
                                   {"mode", "split"},
                                   {"limitMb", 20},
                                   {"subject", nullptr},
                                   {"to", "ann@x.com"},
                                   {"body", "Hi"}});
    EXPECT_EQ(r.text, R"({"route":"mail","emails":2})");
    const auto drafts = opener().drafts();
    // Exactly two drafts, so the two refused calls before this one opened nothing.
    ASSERT_EQ(drafts.size(), 2u);
    // The subject counts the items of its own message, three and then one, before the number of
    // the message is added.
    EXPECT_EQ(drafts[0].subject, "Photos: 3 items \u2013 14 Nov 2023 (1 of 2)");
    EXPECT_EQ(drafts[1].subject, "Photos: 1 item \u2013 14 Nov 2023 (2 of 2)");
    EXPECT_EQ(drafts[0].files.size(), 3u);
    EXPECT_EQ(std::filesystem::path(drafts[0].files[0]).filename(), "0.mov");  // oldest first
    EXPECT_EQ(drafts[0].to, std::vector<std::string>{"ann@x.com"});
    EXPECT_EQ(drafts[1].body, "Hi");
    // "asis" does not split: 20,000,000 bytes go out as one message despite a limit of 1 MB. A
    // subject given by the user is trimmed and, with a single message, gets no number.
    EXPECT_EQ(ok("email_photos", {{"ids", ids},
                                  {"lang", "en"},
                                  {"mode", "asis"},
                                  {"limitMb", 1},
                                  {"subject", "  Mine "},
                                  {"to", ""},
                                  {"body", ""}})["emails"],
              1);
    EXPECT_EQ(opener().drafts().back().subject, "Mine");
    EXPECT_EQ(error("email_photos", {{"ids", {999}},
                                     {"lang", "en"},
                                     {"mode", "asis"},
                                     {"limitMb", 1},
                                     {"subject", nullptr},
                                     {"to", ""},
                                     {"body", ""}}),
              "Those photos are not in the library any more.");
}

TEST_F(EmailCommands, SmallerCopiesLiveInAPrivateFolder) {
    // An unknown width is treated as needing a smaller copy, and so is 3000. The third item, at
    // 2048, is small enough to be sent from where it lies.
    const auto one = item(big_jpeg("a/IMG_1.jpg"), 10, core::MediaKind::Photo, std::nullopt);
    const auto two = item(big_jpeg("b/IMG_1.jpg"), 20, core::MediaKind::Photo, 3000u);
    const auto small = item(sparse("small.jpg", 100), 30, core::MediaKind::Photo, 2048u);
    // An old entry that is a link: it goes, what it points at stays.
    const auto root = home_ / "app.vexlo.desktop" / "vexlo-mail";
    std::filesystem::create_directories(root);
    const auto keep = home_ / "keep";
    std::filesystem::create_directories(keep);
    std::ofstream(keep / "precious").close();
    std::filesystem::create_directory_symlink(keep, root / "old-link");
    // Sets the times to 1000 seconds after the epoch, so the entry is old by any measure. The
    // no-follow flag changes the link itself; without it the folder it points to would get the
    // times.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old-link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

    ok("email_photos", {{"ids", {one, two, small}},
                        {"lang", "en"},
                        {"mode", "smaller"},
                        {"limitMb", 500},
                        {"subject", nullptr},
                        {"to", ""},
                        {"body", ""}});
    const auto files = opener().drafts().at(0).files;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "IMG_1.jpg");
    // Both originals are called IMG_1.jpg and their copies share one folder, so the second gets a
    // number; otherwise it would overwrite the first.
    EXPECT_EQ(std::filesystem::path(files[1]).filename(), "IMG_1-2.jpg");
    EXPECT_EQ(std::filesystem::path(files[0]).parent_path(), std::filesystem::path(files[1]).parent_path());
    EXPECT_EQ(std::filesystem::path(files[0]).parent_path().parent_path(), root);
    EXPECT_EQ(files[2], (home_ / "files" / "small.jpg").string());
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    // The test made this folder with default permissions, so 0700 shows that the command narrows
    // an existing folder and not just one it creates.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // symlink_status looks at the link itself. A plain exists() follows it and could not tell a
    // removed link from one whose target is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "old-link")));
    EXPECT_TRUE(std::filesystem::exists(keep / "precious"));
}

}  // namespace
}  // namespace vexlo::app::testing
