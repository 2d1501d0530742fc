// SPDX-License-Identifier: Apache-2.0
// Process tests of the page feeder: a multi-page PBM file through the
// feeder and the worker, every .jbg it writes judged by jbgtopbm.
#include "files.h"
#include "page_patterns.h"
#include "temp_dir.h"
#include "worker_harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the page feeder as a child process with the worker it is to use, and checks its files, its
// standard output or its error text. runFeeder puts the worker option before the test's own
// arguments and returns all results in a FeedRun. The two success tests decode the images with
// jbgtopbm and compare the pixels with the generated pages.
struct FeedRun {
    int status = -1;
    Bytes output;
    std::string errors;
};

FeedRun runFeeder(const std::vector<std::string>& args) {
    FeedRun run;
    std::vector<std::string> argv{PH_PAGEFEED_PATH, "--worker", PH_JBIGENC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ph::Child feeder;
    std::string error;
    if (!ph::spawnChild({.argv = argv, .builtHere = true}, feeder, error)) {
        // A failed start is reported through the same field as the feeder's own messages, and the
        // status stays -1, which exitCode also turns into -1.
        run.errors = error;
        return run;
    }
    // The feeder gets its document as a file argument, so its standard input is closed at once.
    feeder.in.reset();
    run.output = phtest::readToEnd(feeder.out.get());
    const Bytes errors = phtest::readToEnd(feeder.err.get());
    run.errors.assign(errors.begin(), errors.end());
    waitForEnd(feeder, run.status);
    return run;
}

int exitCode(int status) {
    // A feeder ended by a signal has no exit code; -1 matches neither the 0 nor the 1 the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PageFeeder, WritesOneDecodableJbgFilePerPage) {
    phtest::TempDir dir;
    std::vector<Bitmap> pages = {
        makePage(PagePattern::Text, 640, 480, 21), makePage(PagePattern::Halftone, 1000, 300),
        makePage(PagePattern::Noise, 13, 20, 4), // sent widened to 16 pixels
    };
    Bytes document;
    for (const Bitmap& page : pages) {
        const Bytes file = formatPbm(page);
        // A multi-page raw PBM file is simply its pages one after another.
        document.insert(document.end(), file.begin(), file.end());
    }
    phtest::writeFile(dir.file("document.pbm"), document);
    const FeedRun run = runFeeder({"--out-dir", dir.file("out"), dir.file("document.pbm")});
    ASSERT_EQ(exitCode(run.status), 0) << run.errors;

    // The expected page is widened from 13 to 16 pixels only after the document was written, so
    // the feeder still receives the narrow one and has to widen it itself.
    padToByteWidth(pages[2]);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The fixed zeros give page-0001 for the first page and suit up to nine pages.
        const Bytes bie =
            phtest::readBytes(dir.file("out/page-000" + std::to_string(i + 1) + ".jbg"));
        std::string error;
        const std::optional<Bitmap> decoded = decodeWithJbgtopbm(dir, bie, error);
        ASSERT_TRUE(decoded) << "page " << i + 1 << ": " << error;
        EXPECT_EQ(decoded->width, pages[i].width);
        EXPECT_EQ(decoded->bits, pages[i].bits) << "page " << i + 1;
    }
}

TEST(PageFeeder, StreamsTheImageToStandardOutput) {
    phtest::TempDir dir;
    const Bitmap page = makePage(PagePattern::Text, 256, 128, 2);
    phtest::writeFile(dir.file("page.pbm"), formatPbm(page));
    const FeedRun run = runFeeder({"--stream", "-", dir.file("page.pbm")});
    ASSERT_EQ(exitCode(run.status), 0) << run.errors;
    std::string error;
    // The output goes to the decoder as it is, so the stream must hold the bare image without the
    // worker's frame lengths.
    const std::optional<Bitmap> decoded = decodeWithJbgtopbm(dir, run.output, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->bits, page.bits);
}

TEST(PageFeeder, RejectsInputThatIsNotAWholePbmPage) {
    phtest::TempDir dir;
    const Bytes page = formatPbm(makePage(PagePattern::Text, 64, 16, 1));
    // A 64 x 16 page has 8 x 16 = 128 raster bytes, so cutting 5 leaves 123. The other two cases
    // fail in the header, by the plain P1 format and by a width of 0.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes(page.begin(), page.end() - 5), "PBM raster ends early"},
        {Bytes{'P', '1', '\n', '1', ' ', '1', '\n', '0'}, "not a raw PBM (P4) page"},
        {Bytes{'P', '4', '\n', '0', ' ', '1', '\n'}, "bad PBM width or height"},
    };
    for (const auto& [input, message] : cases) {
        phtest::writeFile(dir.file("bad.pbm"), input);
        const FeedRun run = runFeeder({"--stream", "-", dir.file("bad.pbm")});
        EXPECT_EQ(exitCode(run.status), 1);
        EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
    }
}

} // namespace
