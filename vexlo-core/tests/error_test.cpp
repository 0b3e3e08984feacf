/*
 * Checks the different faces of one error value: a log line with the technical detail, a plain
 * sentence for the user, and JSON that carries that sentence. The kind picks the log prefix and,
 * for the kinds other than Invalid tested here, a fixed sentence that hides the detail. Errors
 * built from a system error number also keep that number, so a caller can still tell a full disk
 * from a refused access.
 */
#include "vexlo/core/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

using vexlo::core::VexloError;

TEST(VexloError, LogFormsAndUserMessages) {
    struct Case {
        VexloError err;
        const char* log;
        const char* user;
    };
    // An invalid error has no prefix and shows its own text to the user, so that text has to be
    // written for users, and an empty one stays empty. The other kinds put their detail in the log
    // alone. Both busy cases give the same sentence about a scan, even though the second one is
    // about a sync.
    const Case cases[] = {
        {VexloError::invalid("Too many items selected."), "Too many items selected.", "Too many items selected."},
        {VexloError::busy("a scan is already running"), "busy: a scan is already running",
         "A photo scan is already running. Please wait for it to finish."},
        {VexloError::busy("a sync into the sync folder is already running"),
         "busy: a sync into the sync folder is already running",
         "A photo scan is already running. Please wait for it to finish."},
        {VexloError::db("no such column: foo in SELECT foo"), "database: no such column: foo in SELECT foo",
         "Vexlo had a problem with its photo library data."},
        {VexloError::image("bad huffman"), "image: bad huffman", "This photo couldn't be opened. It may be damaged."},
        {VexloError::unsupported("x.psd"), "unsupported: x.psd", "This kind of file isn't supported yet."},
        {VexloError::not_found("photo 3"), "not found: photo 3",
         "Vexlo couldn't find that folder or photo. It may have been moved or the drive disconnected."},
        {VexloError::invalid(""), "", ""},
        // libheif's texts end in a line break: the log line stays one line.
        {VexloError::image("Invalid input: No 'ftyp' box\n"), "image: Invalid input: No 'ftyp' box",
         "This photo couldn't be opened. It may be damaged."},
        {VexloError::io("read failed\r\n"), "io: read failed",
         "Vexlo couldn't read or write a file. Check that the folder or drive is connected."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.log_form(), c.log);
        EXPECT_EQ(c.err.user_message(), c.user);
    }
}

TEST(VexloError, JsonIsTheUserSentenceOnly) {
    EXPECT_EQ(VexloError::invalid("Too many items selected.").to_json(), "\"Too many items selected.\"");
    EXPECT_EQ(VexloError::invalid("").to_json(), "\"\"");
    // The detail of a database error, here a piece of SQL, must not reach whoever receives the
    // JSON.
    EXPECT_EQ(VexloError::db("SELECT secret").to_json(), "\"Vexlo had a problem with its photo library data.\"");
}

// ENOENT becomes an Io error, so the user is told to check the folder or drive. The NotFound kind
// and its sentence come from the separate not_found call.
TEST(VexloError, MissingFileIsIoNotNotFound) {
    auto e = VexloError::from_errno(ENOENT);
    EXPECT_EQ(e.kind(), VexloError::Kind::Io);
    EXPECT_TRUE(e.log_form().starts_with("io: "));
    EXPECT_EQ(e.user_message(), "Vexlo couldn't read or write a file. Check that the folder or drive is connected.");
}

TEST(VexloError, SystemFailuresKeepTheirNumberAfterTheCallersContext) {
    const auto bare = VexloError::from_errno(ENOSPC);
    // The numbers 28 and 13 in these texts are the Linux values of ENOSPC and EACCES.
    EXPECT_EQ(bare.text(), "No space left on device (os error 28)");
    EXPECT_EQ(bare.os_error(), ENOSPC);

    const auto said = VexloError::from_errno(EACCES, "cannot open /x/y");
    // The parts keep a fixed order: the caller's context, then the system's words, then the
    // number. errno_text gives the middle part alone.
    EXPECT_EQ(said.log_form(), "io: cannot open /x/y: Permission denied (os error 13)");
    EXPECT_EQ(said.os_error(), EACCES);
    EXPECT_EQ(VexloError::errno_text(EACCES), "Permission denied");

    // A std::error_code and a plain errno for the same failure must give equal errors, so it makes
    // no difference which kind of call reported it.
    const auto from_code = VexloError::from_error_code(std::make_error_code(std::errc::read_only_file_system), "here");
    EXPECT_EQ(from_code, VexloError::from_errno(EROFS, "here"));
    // Zero means that no system error number is known, as for an error built from text alone.
    EXPECT_EQ(VexloError::io("cannot open").os_error(), 0);
}
