/*
 * Checks how a file name alone decides whether a file is a photo, a video or neither; the paths in
 * the table need not exist. Each row is put to the classifier and to both yes-or-no helpers, so
 * the three answers cannot drift apart.
 */
#include "vexlo/core/media_kind.hpp"

#include <gtest/gtest.h>

using vexlo::core::media_kind;
using vexlo::core::MediaKind;

TEST(MediaKind, FromFileName) {
    struct Case {
        const char* path;
        // Empty means neither kind: an unsupported or missing extension, or a companion file.
        std::optional<MediaKind> kind;
    };
    // Case is ignored in the extension. Bytes that are not UTF-8 spoil a match only where they
    // stand in the extension; elsewhere in the name they do no harm.
    const Case cases[] = {
        {"/p/a.JPG", MediaKind::Photo},
        {"/p/a.MoV", MediaKind::Video},
        {"/p/a.Tif", MediaKind::Photo},
        {"a.jpeg", MediaKind::Photo},
        {"a.png", MediaKind::Photo},
        {"a.tiff", MediaKind::Photo},
        {"a.webp", MediaKind::Photo},
        {"a.HEIC", MediaKind::Photo},
        {"a.heif", MediaKind::Photo},
        {"a.mp4", MediaKind::Video},
        {"a.m4v", MediaKind::Video},
        {"/p/._a.JPG", std::nullopt},  // AppleDouble companion
        {"/p/._a.mov", std::nullopt},
        {"/p/._x/a.jpg", MediaKind::Photo},  // only the file name counts
        {"/p/a.gif", std::nullopt},
        {"/p/a.dng", std::nullopt},
        {"/p/a.txt", std::nullopt},
        {"/p/a.tar.jpg", MediaKind::Photo},  // the last extension counts
        {"/p/a.jpg.txt", std::nullopt},
        {"/p/.heic", std::nullopt},  // hidden file, no extension
        {"/p/..heic", MediaKind::Photo},
        {"/p/a.", std::nullopt},
        {"/p/jpg", std::nullopt},
        {"/p/a.jpgx", std::nullopt},  // the whole extension must match
        {"/p/a.jp", std::nullopt},
        {"/p/a.j\xc3\xa9g", std::nullopt},
        {"/p/a.\xffjpg", std::nullopt},  // extension not UTF-8
        {"/p/\xff.jpg", MediaKind::Photo},
        {"/p/._\xff.jpg", MediaKind::Photo},  // the "._" rule needs a UTF-8 name
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_kind(c.path), c.kind) << c.path;
        // For a row without a kind both comparisons give false, so both helpers must say no. For a
        // photo or a video exactly one of them says yes.
        EXPECT_EQ(vexlo::core::is_supported_image(c.path), c.kind == MediaKind::Photo) << c.path;
        EXPECT_EQ(vexlo::core::is_supported_video(c.path), c.kind == MediaKind::Video) << c.path;
    }
}
