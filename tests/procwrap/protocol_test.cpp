// SPDX-License-Identifier: Apache-2.0
// The command loop as a client sees it: framing, ends of the conversation,
// and replies that cannot be delivered.
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pw_test;
using procwrap_client::encodeHeader;
using procwrap_client::encodeRequest;
using procwrap_client::Payload;

namespace {

// Starts a fresh worker for each scenario, feeds its command pipe with raw bytes or whole
// requests, and judges it by its replies, its exit status and its stderr text. A request is a
// four-byte header, command id then payload length, with the payload behind it; a reply repeats
// the command id and adds a result and a payload. Where stderr is checked, the exit is awaited
// first, so the text is complete. The constant here is what the worker prints when it cannot read
// a full header, which is also how it reports a plain end of input.
constexpr char kHeaderLost[] = "DEBUG: CheckCommand Error: \nDEBUG:  procwrapCmdCheck: cmd error\n";

} // namespace

TEST(Protocol, HeaderInPiecesIsOneHeader) {
    TempDir dir;
    auto worker = startWorker(dir);
    const Bytes header = encodeHeader(6, 0);
    worker->sendRaw({header[0]});
    // The pause gives the worker time to read the lone first byte, so taking a short read for a
    // whole header would show up here.
    usleep(50 * 1000);
    worker->sendRaw({header.begin() + 1, header.end()});
    auto reply = worker->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Reply{6, 0, {}}));
}

TEST(Protocol, EndOfCommandPipeEndsTheWorker) {
    // End of file is tried before the first header byte and after three of the four; both must end
    // in the same message and status 0.
    for (const Bytes& partial : {Bytes{}, Bytes{0x06, 0x00, 0x00}}) {
        TempDir dir;
        auto worker = startWorker(dir);
        worker->sendRaw(partial);
        worker->closeCommandPipe();
        EXPECT_TRUE(isExitStatus(worker->waitForExit(), 0));
        EXPECT_EQ(worker->takeStderr(), kHeaderLost) << partial.size() << " header bytes sent";
    }
}

TEST(Protocol, UnknownCommandEndsTheWorkerWithoutReply) {
    for (const int16_t id : {int16_t{7}, int16_t{0}, int16_t{-3}, int16_t{9}, int16_t{1000}}) {
        TempDir dir;
        auto worker = startWorker(dir);
        // The command pipe stays open, so the id alone must end the worker. The payload supplies
        // bytes that could be mistaken for a further header, yet no reply may follow.
        worker->sendRequest(id, Payload().int32(1).text("payload behind the header").data());
        EXPECT_TRUE(worker->resultPipeEndsQuietly()) << "id " << id;
        EXPECT_TRUE(isExitStatus(worker->waitForExit(), 0)) << "id " << id;
        // Empty stderr tells this exit apart from the end of input, which prints the lost-header
        // text.
        EXPECT_EQ(worker->takeStderr(), "") << "id " << id;
    }
}

// Each stream is written at once; its replies must come back one per
// request, in order, with the stream still in step after a refusal.
TEST(Protocol, StreamsOfRequestsAreAnsweredInOrder) {
    struct Case {
        const char* what;
        std::vector<Bytes> requests;
        std::vector<Reply> replies;
    };
    // In the second case 0x8000 is -32768 as a signed length. The next request follows that header
    // directly, so consuming even one byte as payload would spoil the second reply.
    const std::vector<Case> cases = {
        {"replies echo their command",
         {encodeRequest(1, Bytes{'/', 'n', 'o', 'w', 'h', 'e', 'r', 'e'}), encodeRequest(6, {})},
         {{1, -1, {}}, {6, 0, {}}}},
        {"a negative payload length is refused and nothing is consumed",
         {encodeHeader(2, static_cast<int16_t>(0x8000)), encodeRequest(6, {})},
         {{2, -1, {}}, {6, 0, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto worker = startWorker(dir);
        Bytes stream;
        for (const Bytes& request : c.requests) {
            stream.insert(stream.end(), request.begin(), request.end());
        }
        worker->sendRaw(stream);
        for (const Reply& expected : c.replies) {
            auto reply = worker->readReply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, expected);
        }
    }
}

// The payloads look like headers of CMD_RELEASE throughout; a long one
// takes the skipping through more than one piece.
TEST(Protocol, PayloadAnnouncedForCommandsWithoutOneIsSkipped) {
    TempDir dir;
    auto worker = startWorker(dir);
    for (const size_t headers : {size_t{1}, size_t{1000}}) {
        Bytes payload;
        for (size_t i = 0; i < headers; ++i) {
            payload.insert(payload.end(), {0x06, 0x00, 0x00, 0x00});
        }
        payload.push_back(0xAA);
        for (const int16_t id : {int16_t{3}, int16_t{6}}) {
            worker->sendRequest(id, payload);
            auto reply = worker->readReply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->commandId, id) << payload.size() << " bytes";
            EXPECT_TRUE(reply->payload.empty());
        }
        EXPECT_EQ(worker->release().result, 0) << "the skipped bytes were not taken as a header";
    }
    worker->closeCommandPipe();
    EXPECT_EQ(worker->readReply(2000), std::nullopt) << "no reply to a skipped byte";
}

TEST(Protocol, PayloadCutShortByEndOfFileIsAnsweredThenTheWorkerEnds) {
    TempDir dir;
    auto worker = startWorker(dir);
    // The header announces 16 bytes but three arrive before the pipe closes. The command is
    // answered with -1, and the next header read then meets the end of the file.
    Bytes stream = encodeHeader(5, 16);
    stream.insert(stream.end(), {1, 0, 0});
    worker->sendRaw(stream);
    worker->closeCommandPipe();
    auto reply = worker->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Reply{5, -1, {}}));
    EXPECT_TRUE(isExitStatus(worker->waitForExit(), 0));
    EXPECT_EQ(worker->takeStderr(), kHeaderLost);
}

TEST(Protocol, ClosedResultDescriptorStillCarriesOutEveryCommand) {
    TempDir dir;
    phtest::DescriptorPair cmd = phtest::makePipe();
    // The child receives a pipe at descriptor 3 only; nothing is placed at 9, the number named for
    // replies.
    Spawned child =
        spawnProcwrap({"--cmd_fd=3", "--res_fd=9"}, {{3, cmd.first.get()}}, workerEnv(dir));
    cmd.first.reset();
    const std::string root = fixtureRoot("procwrap-fake");
    Bytes stream = encodeRequest(1, Bytes(root.begin(), root.end()));
    const Bytes release = encodeRequest(6, {});
    stream.insert(stream.end(), release.begin(), release.end());
    ASSERT_EQ(write(cmd.second.get(), stream.data(), stream.size()),
              static_cast<ssize_t>(stream.size()));
    // Without this close the worker would wait for a third header and finish would not return.
    cmd.second.reset();
    std::string err;
    EXPECT_TRUE(isExitStatus(finish(std::move(child), &err), 0));
    // One failed send is reported for each of the two requests, then the end of input. A reply
    // that cannot be written to a bad descriptor does not stop the loop.
    EXPECT_EQ(err, std::string("DEBUG: send_response: Error\n") + "DEBUG: send_response: Error\n" +
                       kHeaderLost);
    const auto calls = readLines(dir.file("calls.log"));
    EXPECT_EQ(calls, (std::vector<std::string>{"Set_New", "Set_Destroy", "Cleanup"}));
}

// A client that no longer reads its replies: the reply that finds no reader
// ends the worker through its exit path, status 0 and no message, whether
// or not libcups (which ignores SIGPIPE once it is used) has run. The
// command pipe stays open, so only the failed reply can end the worker.
TEST(Protocol, ResultPipeWithoutAReaderEndsTheWorkerAlikeBeforeAndAfterTheLookup) {
    for (const bool afterLookup : {false, true}) {
        SCOPED_TRACE(afterLookup ? "after the device URI lookup" : "before any lookup");
        TempDir dir;
        auto worker = startWorker(dir);
        if (afterLookup) {
            ASSERT_EQ(worker->writerNew(fixtureRoot("procwrap-fake")).result, 0);
            ASSERT_EQ(worker->writerFinish().result, 0);
            procwrap_client::ExchangeRequest request;
            request.printerName = "queue-a";
            ASSERT_EQ(worker->exchange(request).result, 0);
        }
        // The reader goes away before the request is sent, so the reply cannot slip into the pipe
        // first.
        worker->closeResultPipe();
        worker->sendRequest(6, {});
        const int status = worker->waitForExit();
        // Death by SIGPIPE would give a signal status here, not an exit status of 0.
        EXPECT_TRUE(isExitStatus(status, 0)) << "wait status " << status;
        EXPECT_EQ(worker->takeStderr(), "");
    }
}
