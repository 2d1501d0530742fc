// SPDX-License-Identifier: Apache-2.0
// How the filter reads its command file: lines longer than the line buffer,
// every line ending, payload bytes read raw right after a directive's line,
// and compressed command files.
#include "directive_line.h"
#include "files.h"
#include "temp_dir.h"
#include "test_support.h"

#include <cups/file.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

namespace {

struct ReadOutcome {
    std::vector<std::string> directives;
    std::vector<bool> cut;
    std::string payload;
};

// Reads the first directive, the payload of payloadSize bytes after it,
// and then every further directive.
ReadOutcome readCommandFile(const std::string& path, size_t payloadSize) {
    ReadOutcome outcome;
    CommandReader file(cftest::openForReading(path));
    DirectiveLine line = {};
    bool first = true;
    while (readDirective(file, &line)) {
        outcome.directives.emplace_back(line.buffer);
        outcome.cut.push_back(line.cut);
        if (first) {
            std::string payload(payloadSize, '\0');
            const ssize_t got = file.read(payload.data(), payload.size());
            payload.resize(got > 0 ? static_cast<size_t>(got) : 0);
            outcome.payload = payload;
            first = false;
        }
    }
    return outcome;
}

// The filter edits its lines itself; for every line that fits the buffer
// the result must be byte for byte what cupsFileGetConf leaves, stale bytes
// of earlier lines included, since the directive layout depends on it.
TEST(CommandFileReading, LinesAreEditedExactlyAsCupsFileGetConfEditsThem) {
    const std::string text = "SendXmlData.1.128.abc.1024\n"
                             "SendXmlData 1.128.abc.1024\r\n"
                             "SendXmlData \t 1.2.3.4  \t \n"
                             "   \t  leading and trailing   \n"
                             "\n"
                             "# a comment line\n"
                             "   # an indented comment\n"
                             "Directive value # and a comment\n"
                             "Directive#comment right after\n"
                             "Escaped\\#hash stays # but this goes\n"
                             "Twice\\#escaped\\#hash\n"
                             "<Location /x>\n"
                             "<Location /y\n"
                             "<Bare>\n"
                             "Word\v\fvalue\f\n"
                             "ABCDEFGHIJK 1.50.stale.5555\n"
                             "SendXmlData\n"
                             "Short\rCR only\r" +
                             std::string(1023, 'w') + "\n" + std::string(1021, 'v') + " x\n" +
                             "last line without ending";
    phtest::TempDir dir;
    phtest::writeFile(dir.file("commands"), text);
    CommandReader ours(cftest::openForReading(dir.file("commands")));
    cups_file_t* theirs = cupsFileOpen(dir.file("commands").c_str(), "r");
    ASSERT_NE(theirs, nullptr);
    DirectiveLine line = {};
    char reference[kDirectiveBufferSize] = {};
    char* value = nullptr;
    // Line numbers differ after a line of exactly 1023 characters, whose
    // ending libcups counts as a line of its own; the filter uses none.
    int referenceLineNumber = 0;
    int lines = 0;
    for (;;) {
        const bool gotOurs = readDirective(ours, &line);
        const bool gotTheirs = cupsFileGetConf(theirs, reference, sizeof reference, &value,
                                               &referenceLineNumber) != nullptr;
        ASSERT_EQ(gotOurs, gotTheirs) << "after line " << lines;
        if (!gotOurs) {
            break;
        }
        ++lines;
        const std::string label = "line " + std::to_string(lines) + ": " + reference;
        EXPECT_EQ(std::string(line.buffer, sizeof line.buffer),
                  std::string(reference, sizeof reference))
            << label;
        EXPECT_EQ(line.value != nullptr ? line.value - line.buffer : -1,
                  value != nullptr ? value - reference : -1)
            << label;
        EXPECT_FALSE(line.cut) << label;
    }
    EXPECT_EQ(lines, 19);
    cupsFileClose(theirs);
}

TEST(CommandFileReading, OverlongLineLosesItsTailAndPayloadFollowsTheLine) {
    // The buffer holds 1023 characters; longer lines used to come back in
    // pieces, the tail as a directive of its own.
    const std::string tailDirective = "SendXmlData.1.5.tail.9";
    for (const size_t length : {1ul, 1022ul, 1023ul, 1024ul, 1100ul, 2046ul, 2047ul, 3000ul}) {
        for (const std::string ending : {"\n", "\r\n", "\r"}) {
            const std::string label =
                "length " + std::to_string(length) + ", ending " + std::to_string(ending.size());
            std::string firstLine(length, 'a');
            if (length > 1023 + tailDirective.size()) {
                firstLine.replace(1023, tailDirective.size(), tailDirective);
            }
            phtest::TempDir dir;
            phtest::writeFile(dir.file("commands"),
                              firstLine + ending + "PAYLOAD" + "Next.directive" + ending);
            const ReadOutcome outcome = readCommandFile(dir.file("commands"), 7);
            ASSERT_EQ(outcome.directives.size(), 2u) << label;
            EXPECT_EQ(outcome.directives[0], firstLine.substr(0, 1023)) << label;
            EXPECT_EQ(outcome.cut[0], length > 1023) << label;
            EXPECT_EQ(outcome.payload, "PAYLOAD") << label;
            EXPECT_EQ(outcome.directives[1], "Next.directive") << label;
            EXPECT_FALSE(outcome.cut[1]) << label;
        }
    }
}

TEST(CommandFileReading, LastLineWithoutEndingIsNotCut) {
    phtest::TempDir dir;
    phtest::writeFile(dir.file("exact"), std::string(1023, 'b'));
    ReadOutcome outcome = readCommandFile(dir.file("exact"), 0);
    ASSERT_EQ(outcome.directives.size(), 1u);
    EXPECT_FALSE(outcome.cut[0]);

    phtest::writeFile(dir.file("longer"), std::string(1500, 'b'));
    outcome = readCommandFile(dir.file("longer"), 0);
    ASSERT_EQ(outcome.directives.size(), 1u);
    EXPECT_TRUE(outcome.cut[0]);
}

// The text, compressed with gzip as libcups writes it.
std::string gzipped(const std::string& text) {
    phtest::TempDir dir;
    cftest::writeGzipFile(dir.file("text.gz"), text);
    const std::string compressed = phtest::readFile(dir.file("text.gz"));
    EXPECT_NE(compressed.substr(0, 2), text.substr(0, 2)) << "not compressed";
    return compressed;
}

// The end both compressed files share: the payload "PAYLOAD" right after
// the directive's line, then the line "Next.directive", then the end.
void expectPayloadThenNextDirective(CommandReader& file, DirectiveLine* line) {
    char payload[8] = {};
    EXPECT_EQ(file.read(payload, 7), 7);
    EXPECT_STREQ(payload, "PAYLOAD");
    ASSERT_TRUE(readDirective(file, line));
    EXPECT_STREQ(line->buffer, "Next.directive");
    EXPECT_FALSE(readDirective(file, line));
    EXPECT_FALSE(file.damaged());
}

TEST(CommandFileReading, CompressedCommandFileReadsTheSame) {
    // The reader expands gzip input on its own; an over-long line is cut
    // there as anywhere.
    phtest::TempDir dir;
    const std::string path = dir.file("commands.gz");
    const std::string text =
        std::string(1500, 'c') + "\nSendXmlData.1.7.x.1\nPAYLOAD" + "Next.directive\n";
    phtest::writeFile(path, gzipped(text));

    CommandReader file(cftest::openForReading(path));
    DirectiveLine line = {};
    ASSERT_TRUE(readDirective(file, &line));
    EXPECT_TRUE(line.cut);
    ASSERT_TRUE(readDirective(file, &line));
    EXPECT_STREQ(line.buffer, "SendXmlData.1.7.x.1");
    expectPayloadThenNextDirective(file, &line);
}

// A gzip file is expanded block by block, and a step back out of the block
// in hand would mean expanding the file again from its start (libcups did
// so, and reading a file of carriage returns, each ending a block, took time
// that grew with the square of its size). From a pipe no step back is
// possible at all, so every line must come out right from there: carriage
// returns at the end of each block, and CR LF endings whose line feed starts
// the next block.
TEST(CommandFileReading, CompressedCommandFileIsReadWithoutAStepBack) {
    constexpr size_t kCarriageReturns = 256 * 1024;
    constexpr size_t kCrLfLines = 20000; // three bytes each: endings straddle blocks
    std::string text(kCarriageReturns, '\r');
    for (size_t index = 0; index < kCrLfLines; ++index) {
        text += "x\r\n";
    }
    text += "SendXmlData.1.7.x.1\nPAYLOAD";
    text += "Next.directive\n";
    const std::string compressed = gzipped(text);
    phtest::DescriptorPair pipe = phtest::makePipe();
    ASSERT_LT(compressed.size(), size_t{65536}) << "must fit the pipe without a writer";
    ASSERT_EQ(write(pipe.second.get(), compressed.data(), compressed.size()),
              static_cast<ssize_t>(compressed.size()));
    pipe.second.reset();

    CommandReader file(std::move(pipe.first));
    DirectiveLine line = {};
    size_t xLines = 0;
    while (readDirective(file, &line) && std::string(line.buffer) == "x") {
        ++xLines;
        ASSERT_EQ(line.lineNumber, static_cast<int>(kCarriageReturns + xLines));
    }
    EXPECT_EQ(xLines, kCrLfLines);
    EXPECT_STREQ(line.buffer, "SendXmlData.1.7.x.1");
    EXPECT_EQ(line.lineNumber, static_cast<int>(kCarriageReturns + kCrLfLines + 1));
    expectPayloadThenNextDirective(file, &line);
}

} // namespace
