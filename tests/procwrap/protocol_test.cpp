// The command loop as a client sees it: framing, ends of the conversation,
// and replies that cannot be delivered.
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pw_test;
using procwrap_client::encodeHeader;
using procwrap_client::Payload;

namespace {

constexpr char kHeaderLost[] = "DEBUG: CheckCommand Error: \nDEBUG:  procwrapCmdCheck: cmd error\n";

void putLe16(Bytes* out, int value) {
    out->push_back(static_cast<unsigned char>(value & 0xFF));
    out->push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// The reply as the bytes it travelled in.
Bytes frameOf(const procwrap_client::Reply& reply) {
    Bytes frame;
    putLe16(&frame, reply.commandId);
    putLe16(&frame, reply.result);
    putLe16(&frame, static_cast<int>(reply.payload.size()));
    frame.insert(frame.end(), reply.payload.begin(), reply.payload.end());
    return frame;
}

} // namespace

TEST(Protocol, HeaderInPiecesIsOneHeader) {
    TempDir dir;
    auto worker = startWorker(dir);
    const Bytes header = encodeHeader(6, 0);
    worker->sendRaw({header[0]});
    usleep(50 * 1000);
    worker->sendRaw({header.begin() + 1, header.end()});
    auto reply = worker->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(frameOf(*reply), (Bytes{0x06, 0, 0, 0, 0, 0}));
}

TEST(Protocol, EndOfCommandPipeEndsTheWorker) {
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
        worker->sendRequest(id, Payload().int32(1).text("payload behind the header").data());
        EXPECT_TRUE(worker->resultPipeEndsQuietly()) << "id " << id;
        EXPECT_TRUE(isExitStatus(worker->waitForExit(), 0)) << "id " << id;
        EXPECT_EQ(worker->takeStderr(), "") << "id " << id;
    }
}

TEST(Protocol, RepliesEchoTheirCommandInOrder) {
    TempDir dir;
    auto worker = startWorker(dir);
    worker->sendRequest(1, Bytes{'/', 'n', 'o', 'w', 'h', 'e', 'r', 'e'});
    worker->sendRequest(6, {});
    auto first = worker->readReply();
    auto second = worker->readReply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(frameOf(*first), (Bytes{0x01, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(frameOf(*second), (Bytes{0x06, 0, 0, 0, 0, 0}));
}

TEST(Protocol, NegativePayloadLengthIsRefusedAndNothingIsConsumed) {
    TempDir dir;
    auto worker = startWorker(dir);
    Bytes stream = encodeHeader(2, static_cast<int16_t>(0x8000));
    const Bytes release = encodeHeader(6, 0);
    stream.insert(stream.end(), release.begin(), release.end());
    worker->sendRaw(stream);
    auto refused = worker->readReply();
    auto next = worker->readReply();
    ASSERT_TRUE(refused && next);
    EXPECT_EQ(frameOf(*refused), (Bytes{0x02, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(frameOf(*next), (Bytes{0x06, 0, 0, 0, 0, 0}));
}

TEST(Protocol, PayloadAnnouncedForCommandsWithoutOneIsSkipped) {
    TempDir dir;
    auto worker = startWorker(dir);
    for (const int16_t id : {int16_t{3}, int16_t{6}}) {
        worker->sendRequest(id, Bytes{0x06, 0x00, 0x00, 0x00, 0xAA});
        auto reply = worker->readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->commandId, id);
        EXPECT_TRUE(reply->payload.empty());
    }
    EXPECT_EQ(worker->release().result, 0) << "the skipped bytes were not taken as a header";
}

TEST(Protocol, PayloadCutShortByEndOfFileIsAnsweredThenTheWorkerEnds) {
    TempDir dir;
    auto worker = startWorker(dir);
    Bytes stream = encodeHeader(5, 16);
    stream.insert(stream.end(), {1, 0, 0});
    worker->sendRaw(stream);
    worker->closeCommandPipe();
    auto reply = worker->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(frameOf(*reply), (Bytes{0x05, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_TRUE(isExitStatus(worker->waitForExit(), 0));
    EXPECT_EQ(worker->takeStderr(), kHeaderLost);
}

TEST(Protocol, ClosedResultDescriptorStillCarriesOutEveryCommand) {
    TempDir dir;
    int cmd[2];
    ASSERT_EQ(pipe2(cmd, O_CLOEXEC), 0);
    const Spawned child =
        spawnProcwrap({"--cmd_fd=3", "--res_fd=9"}, {{3, cmd[0]}}, workerEnv(dir));
    close(cmd[0]);
    const std::string root = fixtureRoot("procwrap-fake");
    Bytes stream = encodeHeader(1, static_cast<int16_t>(root.size()));
    stream.insert(stream.end(), root.begin(), root.end());
    const Bytes release = encodeHeader(6, 0);
    stream.insert(stream.end(), release.begin(), release.end());
    ASSERT_EQ(write(cmd[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(cmd[1]);
    std::string err;
    EXPECT_TRUE(isExitStatus(finish(child, &err), 0));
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
        worker->closeResultPipe();
        worker->sendRequest(6, {});
        const int status = worker->waitForExit();
        EXPECT_TRUE(isExitStatus(status, 0)) << "wait status " << status;
        EXPECT_EQ(worker->takeStderr(), "");
    }
}
