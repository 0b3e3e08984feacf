// Paths the user gives to commands that are no regular file or folder: a
// named pipe or a device never holds a command up, and each is refused with
// a sentence.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "library_fixture.hpp"
#include "vexlo/index/export/export_writer.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gives commands that expect a file or folder a named pipe, a device or a directory, and checks
// that each answers in time with the right sentence. Opening a pipe for reading normally blocks
// until a writer appears, so a command that opens it carelessly would hang. The fixture makes the
// pipe, sends calls through the dispatcher with a time limit, and frees a stuck reader so that the
// test can go on.
class UserPaths : public testing::LibraryCommandTest {
protected:
    void SetUp() override {
        LibraryCommandTest::SetUp();
        hold_analysis();
        pipe_ = home_ / "pipe";
        // The owner may read and write it, so a refusal comes from the kind of file and not from
        // its permissions.
        ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    }
    // The answer, or none when there is none within the time; a reader stuck
    // on the pipe is then let go by a writer that opens and closes it.
    std::optional<testing::Answer> answer_within(const std::string& name, const json& args, std::chrono::seconds time) {
        auto done = std::make_shared<std::promise<Reply>>();
        auto reply = done->get_future();
        // A call the dispatcher does not take gives no answer at once, without waiting out the
        // time.
        if (!dispatcher_->dispatch(Call{name, args.dump()}, [done](Reply r) { done->set_value(std::move(r)); }))
            return {};
        if (reply.wait_for(time) != std::future_status::ready) {
            // Without O_NONBLOCK this open would itself wait for a reader. With it, the open fails
            // at once when nobody is reading; otherwise it wakes the reader, and the close gives
            // it end of file.
            const int writer = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            // Waits without a limit, so the call has finished before the next case uses the same
            // pipe.
            reply.wait();
            return std::nullopt;
        }
        Reply r = reply.get();
        return testing::Answer{r.ok, json::parse(r.json), r.json};
    }
    std::filesystem::path pipe_;
};

TEST_F(UserPaths, APipeOrADeviceIsRefusedAtOnce) {
    const std::string pipe = pipe_.string();
    // The export cases need a photo that exists, so that the destination is what gets refused and
    // not the ids.
    const auto photo =
        *index::PhotoStore(db()).upsert_photo(*index::FolderStore(db()).add_folder(folder_with("pics", 1).string()),
                                              (home_ / "pics" / "0.jpg").string(), 100, 1, core::PhotoMeta{});
    const json opts = {{"size", "original"},       {"to_jpg", false},         {"names", "keep"},   {"layout", "flat"},
                       {"include_private", false}, {"include_hidden", false}, {"list_file", false}};
    const std::string not_file = "That file cannot be opened (not a regular file).";
    const std::string no_folder =
        "Vexlo couldn't find that folder or photo. It may have been moved or the drive disconnected.";
    // /dev/zero never ends, so reading it to the end would never finish, while /dev/null is empty
    // at once; both must be refused for what they are. Folder commands give the same sentence for
    // a pipe as for a missing folder.
    const struct {
        const char* command;
        json args;
        std::string sentence;
    } cases[] = {
        {"import_zip_look", {{"path", pipe}}, not_file},
        {"import_zip_look", {{"path", "/dev/zero"}}, not_file},
        {"import_zip_look", {{"path", home_.string()}}, "That file cannot be opened (Is a directory)."},
        {"import_zip_extract", {{"path", pipe}}, not_file},
        {"import_zip_extract", {{"path", "/dev/null"}}, not_file},
        {"import_open", {{"path", pipe}}, no_folder},
        {"add_folder", {{"path", pipe}}, no_folder},
        {"add_folder", {{"path", "/dev/null"}}, no_folder},
        {"scan_folders", {{"paths", {pipe}}}, no_folder},
        {"set_master_folder", {{"path", pipe}}, no_folder},
        {"set_master_folder", {{"path", "/dev/null"}}, no_folder},
        {"export_run",
         {{"ids", {photo}}, {"opts", opts}, {"to", {{"kind", "folder"}, {"path", pipe}}}},
         "Choose a folder or a zip file."},
        {"export_run",
         {{"ids", {photo}}, {"opts", opts}, {"to", {{"kind", "zip"}, {"path", pipe}}}},
         std::string(index::exporting::kZipTaken)},
    };
    for (const auto& c : cases) {
        const auto answer = answer_within(c.command, c.args, 10s);
        EXPECT_TRUE(answer) << c.command << " " << c.args.dump() << " was held up";
        // Moves on to the next case, so one command that hangs does not hide the results of the
        // others.
        if (!answer) continue;
        EXPECT_FALSE(answer->ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer->value, c.sentence) << c.command << " " << c.args.dump();
    }
    // The refused set_master_folder calls must not have stored their path before failing.
    EXPECT_EQ(ok("get_master_folder"), nullptr);
}

}  // namespace
}  // namespace vexlo::app
