// SPDX-License-Identifier: Apache-2.0
// A client of procwrap's pipe protocol, as a driver component would be: it
// starts the worker with two pipes, encodes requests and decodes replies.
// Tests, the demo and the benchmarks drive the worker through it.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace procwrap_client {

using Bytes = std::vector<unsigned char>;

enum Command : int16_t {
    WriterNew = 1,
    WriterSet = 2,
    WriterFinish = 3,
    Exchange = 4,
    ReaderGet = 5,
    Release = 6,
    ExchangePdl = 8,
};

enum Item : int32_t {
    Long = 1,
    Double = 2,
    String = 3,
    Binary = 4,
    ArrayLong = 5,
    ArrayDouble = 6,
    ArrayString = 7,
    ArrayBinary = 8,
    OpenArray = 9,
    CloseArray = 10,
    ArrayCount = 11,
    OpenDict = 12,
    CloseDict = 13,
    DictCount = 14,
};

struct Reply {
    int16_t commandId = 0;
    int16_t result = 0;
    Bytes payload;

    // The 8-byte numeric payload: low 32 bits as a signed integer, or the
    // whole 64 bits as a double.
    int32_t number() const;
    double real() const;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
    bool operator==(const Reply&) const = default;
};

// Builds a payload field by field, in the wire's encodings.
class Payload {
public:
    Payload& int32(int64_t value);
    Payload& byte(uint8_t value);
    Payload& text(std::string_view value);   // length-prefixed, no terminator
    Payload& bytes(const Bytes& value);      // length-prefixed
    Payload& absentText(int32_t length = 0); // a length of 0 or below: absent
    Payload& raw(const Bytes& value);        // as is, no prefix
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
};

Bytes encodeHeader(int16_t commandId, int16_t payloadLength);
// A whole request: the header announcing payload's size, then payload.
Bytes encodeRequest(int16_t commandId, const Bytes& payload);
Bytes le64(int64_t value);
Bytes leDouble(double value);

// Fields of CMD_EXCHANGE and CMD_EXCHANGE_PDL.
struct ExchangeRequest {
    int32_t value1 = 0;
    int32_t value2 = 0;
    bool retryWhileBusy = false;
    int32_t retryLimit = 0;
    std::optional<std::string> text1 = "text1";
    std::optional<std::string> printerName;
    std::optional<std::string> text2 = "text2";
    std::optional<std::string> pdlText; // CMD_EXCHANGE_PDL only
};

// The payload of CMD_EXCHANGE, or of CMD_EXCHANGE_PDL when pdl is set.
Bytes exchangePayload(const ExchangeRequest& request, bool pdl = false);

// Writing to a worker that has gone raises SIGPIPE: programs using Worker
// ignore that signal and learn of the end from the reply pipe.
class Worker {
public:
    // Starts the worker binary with --cmd_fd and --res_fd set to its ends of
    // two fresh pipes; its standard error is captured. extraEnv entries are
    // NAME=VALUE pairs added to the environment. A terminal, when named,
    // becomes the worker's controlling terminal (see ph::ChildStart).
    Worker(const std::string& binary, const std::vector<std::string>& extraEnv = {},
           const std::string& terminal = {});
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    pid_t pid() const { return process_.get(); }

    // Writes bytes to the command pipe as one write.
    void sendRaw(const Bytes& bytes);
    void sendRequest(int16_t commandId, const Bytes& payload);
    // Reads one reply frame; nullopt when the result pipe ends or nothing
    // arrives within timeoutMs.
    std::optional<Reply> readReply(int timeoutMs = 10000);
    // True when nothing at all can be read from the result pipe (it ended
    // without a byte) within timeoutMs.
    bool resultPipeEndsQuietly(int timeoutMs = 10000);
    Reply call(int16_t commandId, const Bytes& payload = {});

    Reply writerNew(std::string_view driverRoot);
    Reply writerSet(Item op, const Bytes& value, std::string_view key,
                    std::optional<std::string_view> stringArg = std::nullopt, int32_t index = 0);
    Reply writerSetDict(std::string_view key, int32_t index);
    Reply writerClose(Item op);
    Reply writerFinish();
    Reply exchange(const ExchangeRequest& request, bool pdl = false);
    Reply readerGet(Item op, std::string_view key, int32_t index = 0,
                    std::optional<std::string_view> stringArg = std::nullopt);
    Reply readerGetIndexed(Item op, int32_t index,
                           std::optional<std::string_view> stringArg = std::nullopt);
    Reply release();

    void closeCommandPipe();
    // Stops reading replies for good, as a client that has gone away.
    void closeResultPipe();
    // Waits for the worker to end; returns its wait status, or -1 after
    // timeoutMs (then the worker is killed).
    int waitForExit(int timeoutMs = 10000);
    // Everything the worker wrote to standard error so far (reads until the
    // worker has ended when called after waitForExit).
    std::string takeStderr();

private:
    bool readExactly(unsigned char* at, size_t count, int timeoutMs);

    ph::UniquePid process_;
    int cmdFd_ = -1;
    int resFd_ = -1;
    int errFd_ = -1;
};

} // namespace procwrap_client
