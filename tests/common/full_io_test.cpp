// SPDX-License-Identifier: Apache-2.0
#include "full_io.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What one step of a scripted transfer answers: a count, or -1 with errno.
struct Answer {
    ssize_t result;
    int error;
};

// The loop against a scripted series of answers; each call records the
// offset it was asked for.
FdResult runScript(std::size_t count, const std::vector<Answer>& script,
                   std::vector<std::size_t>* offsets) {
    std::size_t call = 0;
    return transferFull(count, [&](std::size_t done) -> ssize_t {
        offsets->push_back(done);
        const Answer& answer = script.at(call++);
        errno = answer.error;
        return answer.result;
    });
}

} // namespace

TEST(TransferFull, ContinuesShortCountsRetriesEintrAndReportsHowItEnded) {
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<Answer> script;
        FdEnd end;
        std::size_t done;
        std::vector<std::size_t> offsets;
    };
    const Case cases[] = {
        {"whole at once", 8, {{8, 0}}, FdEnd::Complete, 8, {0}},
        {"short counts", 8, {{3, 0}, {4, 0}, {1, 0}}, FdEnd::Complete, 8, {0, 3, 7}},
        {"EINTR retried at the same offset",
         8,
         {{2, 0}, {-1, EINTR}, {-1, EINTR}, {6, 0}},
         FdEnd::Complete,
         8,
         {0, 2, 2, 2}},
        {"end of file part way", 8, {{5, 0}, {0, 0}}, FdEnd::EndOfFile, 5, {0, 5}},
        {"failure part way", 8, {{5, 0}, {-1, EPIPE}}, FdEnd::Failed, 5, {0, 5}},
        {"nothing to move", 0, {}, FdEnd::Complete, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> offsets;
        const FdResult result = runScript(c.count, c.script, &offsets);
        EXPECT_EQ(result.end, c.end) << c.name;
        EXPECT_EQ(result.done, c.done) << c.name;
        EXPECT_EQ(offsets, c.offsets) << c.name;
    }
}

// A pipe holds less than the transfer, so both sides really move it in
// pieces.
TEST(FdIo, LargeTransferOverAPipeArrivesWhole) {
    const phtest::DescriptorPair ends = phtest::makePipe();
    std::vector<unsigned char> sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<unsigned char>(i * 7);
    }
    FdResult written{};
    std::thread writer([&] { written = writeFull(ends.second.get(), sent.data(), sent.size()); });
    std::vector<unsigned char> received(sent.size());
    const FdResult read = readFull(ends.first.get(), received.data(), received.size());
    writer.join();
    EXPECT_TRUE(written.complete());
    EXPECT_TRUE(read.complete());
    EXPECT_EQ(received, sent);
}

TEST(FdIo, ReadEndingEarlySaysHowMuchArrived) {
    phtest::DescriptorPair ends = phtest::makePipe();
    ASSERT_EQ(write(ends.second.get(), "abc", 3), 3);
    ends.second.reset();
    char buffer[8] = {};
    const FdResult result = readFull(ends.first.get(), buffer, sizeof buffer);
    EXPECT_EQ(result.end, FdEnd::EndOfFile);
    EXPECT_EQ(result.done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

// sendFull to a peer that has gone fails with EPIPE; without MSG_NOSIGNAL
// the SIGPIPE would end this test program.
TEST(FdIo, SendToAPeerThatHasGoneFailsInsteadOfRaisingSigpipe) {
    phtest::DescriptorPair pair = phtest::makeSocketPair();
    pair.second.reset();
    const std::string text(1024, 'x');
    const FdResult result = sendFull(pair.first.get(), text.data(), text.size());
    EXPECT_EQ(result.end, FdEnd::Failed);
    EXPECT_EQ(errno, EPIPE);
}
