/*
 * Makes the raw material of the image tests: temporary folders, pictures computed pixel by pixel,
 * files, and runs of outside programs. A picture becomes a file through write_jpeg, which ends in
 * write_bytes; rotate_mp4 loads a finished video, patches it and writes it back to the same path.
 * Pictures hold packed RGB, three bytes a pixel, and depend on their arguments alone, so a test
 * sees the same pixels on each run.
 */
#include "fixtures.hpp"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vexlo/image/thumbs.hpp"

extern char** environ;

namespace vexlo::image::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string; the path is kept only
    // once the folder exists.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-image-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error code form is used because a destructor must not throw over a folder that cannot be
    // removed.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Returns -1 when the program cannot be started or is ended by a signal. argv must not be empty,
// and argv[0] is not looked up on PATH. Standard error is not collected.
int run(const std::vector<std::string>& argv, std::string* out) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    // The write end is closed in this process by now; were it open, read would never see the end
    // of the output. Reading comes before waitpid, as a child with more output than the pipe holds
    // would block and never exit.
    std::string collected;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) collected.append(buf, std::size_t(n));
    ::close(pipefd[0]);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Picture quadrants(std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Rgb8;
    p.pixels.resize(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* d = p.pixels.data() + (std::size_t(y) * w + x) * 3;
            // With odd sizes the right and bottom parts get the extra line: a width of 5 splits
            // into 2 and 3.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            if (!right && !bottom)
                d[0] = 255, d[1] = 0, d[2] = 0;
            else if (right && !bottom)
                d[0] = 0, d[1] = 255, d[2] = 0;
            else if (!right && bottom)
                d[0] = 0, d[1] = 0, d[2] = 255;
            else
                d[0] = d[1] = d[2] = 255;
        }
    return p;
}

Picture photo_like(std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Rgb8;
    p.pixels.resize(std::size_t(w) * h * 3);
    std::minstd_rand rng(7);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* d = p.pixels.data() + (std::size_t(y) * w + x) * 3;
            const int noise = int(rng() % 24);
            // Sums past 255 wrap around: at x 319 of 320, 254 + 23 = 277 becomes 21, which puts
            // dark specks near the right edge.
            d[0] = std::uint8_t((x * 255 / w + noise) & 0xFF);
            d[1] = std::uint8_t((y * 255 / h + noise / 2) & 0xFF);
            d[2] = std::uint8_t(((x + y) * 128 / (w + h) + noise) & 0xFF);
        }
    return p;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void rotate_mp4(const std::string& path, int clockwise) {
    // The 16.16 matrix entries a, b, c, d of a display turned that far.
    std::uint32_t a = 0x00010000, b = 0, c = 0, d = 0x00010000;
    // Brings negative turns into range: -90 becomes 270. An angle that is no quarter turn keeps
    // the upright matrix, which is still written.
    switch (((clockwise % 360) + 360) % 360) {
        case 90: a = 0, b = 0x00010000, c = 0xFFFF0000, d = 0; break;
        case 180: a = 0xFFFF0000, d = 0xFFFF0000; break;
        case 270: a = 0, b = 0xFFFF0000, c = 0x00010000, d = 0; break;
        default: break;
    }
    auto bytes = read_bytes(path);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    for (std::size_t i = 4; i + 4 + 84 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, "tkhd", 4) != 0) continue;
        const std::size_t body = i + 4;
        // The matrix starts 40 bytes into a version 0 header and 52 into version 1, whose two
        // times and duration take 8 bytes each instead of 4. Its rows have three entries, so c
        // lies at 12. No length changes, so box sizes and offsets stay valid.
        const std::size_t m = body + (bytes[body] == 1 ? 52 : 40);
        put32(m, a);
        put32(m + 4, b);
        put32(m + 12, c);
        put32(m + 16, d);
    }
    write_bytes(path, bytes);
}

void turn_mp4_quarter(const std::string& path) { rotate_mp4(path, 90); }

void write_jpeg(const std::string& path, const Picture& p, int quality) {
    auto bytes = jpeg::encode(p, quality);
    if (!bytes) throw std::runtime_error("JPEG encoding failed: " + bytes.error().log_form());
    write_bytes(path, *bytes);
}

}  // namespace vexlo::image::testing
