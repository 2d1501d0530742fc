// SPDX-License-Identifier: Apache-2.0
// The client side of procwrap's pipes. Encodings mirror the worker's: fields
// little-endian and back to back, texts length-prefixed without terminator.
#include "procwrap_client.h"

#include "child_process.h"
#include "full_io.h"
#include "poll_wait.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace procwrap_client {

namespace {

// Encodes procwrap requests into bytes, runs the worker behind two pipes and decodes its replies.
// A Payload collects the fields, encodeRequest puts a 4-byte header in front and sendRaw writes
// the result to the command pipe; readReply takes a 6-byte header and then the payload from the
// result pipe. Worker::call joins the two halves, and the writer, exchange and reader methods go
// through it. Replies are taken in stream order, so one left unread is what the next call
// receives.
void putLe(Bytes* out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out->push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFFu));
    }
}

// No sign extension happens here: FF FF with width 2 gives 65535, and the caller's cast to int16_t
// turns that into -1.
uint64_t getLe(const unsigned char* at, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        // Widened before the shift: an unsigned char promotes to int, which is too narrow for the
        // shifts of 32 and more that the upper half of a double needs.
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

// The -1 makes a second call do nothing, so the destructor can follow closeCommandPipe or
// closeResultPipe without closing a number that now belongs to another file.
void closeFd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// A signal does not restart the time-out: the bound holds however many come.
bool waitReadable(int fd, int timeoutMs) {
    pollfd watched = {fd, POLLIN, 0};
    // End of file also counts as readable, so true does not promise data; the read that follows
    // tells the two apart.
    return pollWait(&watched, 1, timeoutMs) > 0;
}

} // namespace

// A payload shorter than 4 bytes gives 0, just like a real zero; only the payload size tells them
// apart.
int32_t Reply::number() const {
    return payload.size() >= 4 ? static_cast<int32_t>(getLe(payload.data(), 4)) : 0;
}

double Reply::real() const {
    return payload.size() >= 8 ? std::bit_cast<double>(getLe(payload.data(), 8)) : 0.0;
}

// Only the low 32 bits are sent: -1 becomes FF FF FF FF.
Payload& Payload::int32(int64_t value) {
    putLe(&data_, static_cast<uint64_t>(value), 4);
    return *this;
}

Payload& Payload::byte(uint8_t value) {
    data_.push_back(value);
    return *this;
}

// "ab" becomes 02 00 00 00 61 62. An empty text is four zero bytes, the same on the wire as
// absentText().
Payload& Payload::text(std::string_view value) {
    int32(static_cast<int64_t>(value.size()));
    data_.insert(data_.end(), value.begin(), value.end());
    return *this;
}

Payload& Payload::bytes(const Bytes& value) {
    int32(static_cast<int64_t>(value.size()));
    data_.insert(data_.end(), value.begin(), value.end());
    return *this;
}

Payload& Payload::absentText(int32_t length) {
    return int32(length);
}

Payload& Payload::raw(const Bytes& value) {
    data_.insert(data_.end(), value.begin(), value.end());
    return *this;
}

Bytes encodeHeader(int16_t commandId, int16_t payloadLength) {
    Bytes header;
    putLe(&header, static_cast<uint16_t>(commandId), 2);
    putLe(&header, static_cast<uint16_t>(payloadLength), 2);
    return header;
}

// The length field is a signed 16-bit number, so sizes up to 32767 are announced as they are. A
// 300-byte payload for command 2 starts with 02 00 2C 01.
Bytes encodeRequest(int16_t commandId, const Bytes& payload) {
    Bytes request = encodeHeader(commandId, static_cast<int16_t>(payload.size()));
    request.insert(request.end(), payload.begin(), payload.end());
    return request;
}

Bytes le64(int64_t value) {
    Bytes out;
    putLe(&out, static_cast<uint64_t>(value), 8);
    return out;
}

// Sends the bit pattern, not a converted number: 1.0 becomes 00 00 00 00 00 00 F0 3F.
Bytes leDouble(double value) {
    Bytes out;
    putLe(&out, std::bit_cast<uint64_t>(value), 8);
    return out;
}

// Each pipe end belongs to a UniqueFd until the worker runs, because ~Worker is not called when
// this constructor throws. The worker's two ends are closed here on return: if this process kept a
// write end of the result pipe, the worker's exit would never show as end of file.
Worker::Worker(const std::string& binary, const std::vector<std::string>& extraEnv,
               const std::string& terminal) {
    int cmd[2];
    int res[2];
    if (pipe2(cmd, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    UniqueFd cmdRead(cmd[0]);
    UniqueFd cmdWrite(cmd[1]);
    if (pipe2(res, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    UniqueFd resRead(res[0]);
    UniqueFd resWrite(res[1]);
    // The worker's ends keep their numbers, which its command line names.
    const ph::ChildStart start{
        .argv = {binary, "--cmd_fd=" + std::to_string(cmdRead.get()),
                 "--res_fd=" + std::to_string(resWrite.get())},
        .environment = ph::environmentWith(extraEnv),
        .streams = {.in = ph::kInherit,
                    .out = ph::kInherit,
                    .err = ph::kMakePipe,
                    .extra = {{cmdRead.get(), cmdRead.get()}, {resWrite.get(), resWrite.get()}}},
        .builtHere = true,
        .terminal = terminal};
    ph::Child child;
    std::string error;
    if (!ph::spawnChild(start, child, error)) {
        throw std::runtime_error("cannot start the worker: " + error);
    }
    process_ = std::move(child.process);
    cmdFd_ = cmdWrite.release();
    resFd_ = resRead.release();
    errFd_ = child.err.release();
}

// Closing the command pipe first gives the worker end of file on its input. The result pipe stays
// open during the wait, so a last reply does not meet a pipe without a reader.
Worker::~Worker() {
    closeFd(&cmdFd_);
    if (process_.running()) {
        (void)waitForExit(5000);
    }
    closeFd(&resFd_);
    closeFd(&errFd_);
}

void Worker::sendRaw(const Bytes& bytes) {
    // A worker that has gone shows in the reply read.
    (void)writeFull(cmdFd_, bytes.data(), bytes.size());
}

void Worker::sendRequest(int16_t commandId, const Bytes& payload) {
    sendRaw(encodeRequest(commandId, payload));
}

// timeoutMs bounds each wait, not the whole transfer: a 6-byte header that trickles in byte by
// byte may take almost six time-outs.
bool Worker::readExactly(unsigned char* at, size_t count, int timeoutMs) {
    // Each wait is bounded, so a worker that stops answering mid-frame
    // cannot hold the client.
    return transferFull(count,
                        [&](size_t done) -> ssize_t {
                            if (!waitReadable(resFd_, timeoutMs)) {
                                errno = ETIMEDOUT;
                                return -1;
                            }
                            return read(resFd_, at + done, count - done);
                        })
        .complete();
}

// End of pipe, time-out and a frame cut short all give nullopt. After a cut frame the stream is no
// longer at a frame boundary, so a further readReply would take leftover bytes for a header.
std::optional<Reply> Worker::readReply(int timeoutMs) {
    unsigned char head[6];
    if (!readExactly(head, sizeof head, timeoutMs)) {
        return std::nullopt;
    }
    Reply reply;
    // For example, 05 00 00 00 08 00 answers command 5 with result 0 and announces 8 payload
    // bytes.
    reply.commandId = static_cast<int16_t>(getLe(head, 2));
    reply.result = static_cast<int16_t>(getLe(head + 2, 2));
    const auto length = static_cast<int16_t>(getLe(head + 4, 2));
    // A negative length counts as no payload; cast to size_t it would ask for an enormous buffer.
    if (length > 0) {
        reply.payload.resize(static_cast<size_t>(length));
        if (!readExactly(reply.payload.data(), reply.payload.size(), timeoutMs)) {
            return std::nullopt;
        }
    }
    return reply;
}

bool Worker::resultPipeEndsQuietly(int timeoutMs) {
    if (!waitReadable(resFd_, timeoutMs)) {
        return false;
    }
    unsigned char byte;
    // A byte that does arrive is consumed here, so after false the next readReply may start one
    // byte into a frame.
    return readFull(resFd_, &byte, 1).end == FdEnd::EndOfFile;
}

// Neither commandId nor result is checked, so a reply that reports a failure is returned like any
// other; the exception means that no whole frame came.
Reply Worker::call(int16_t commandId, const Bytes& payload) {
    sendRequest(commandId, payload);
    std::optional<Reply> reply = readReply();
    if (!reply) {
        throw std::runtime_error("no reply from procwrap to command " + std::to_string(commandId));
    }
    return *reply;
}

// The root goes without a length prefix; the request header's length alone marks its end.
Reply Worker::writerNew(std::string_view driverRoot) {
    return call(WriterNew, Bytes(driverRoot.begin(), driverRoot.end()));
}

Reply Worker::writerSet(Item op, const Bytes& value, std::string_view key,
                        std::optional<std::string_view> stringArg, int32_t index) {
    Payload payload;
    payload.int32(op).int32(index).bytes(value).text(key);
    if (stringArg) {
        payload.text(*stringArg);
    } else {
        payload.absentText();
    }
    return call(WriterSet, payload.data());
}

Reply Worker::writerSetDict(std::string_view key, int32_t index) {
    return writerSet(OpenDict, {}, key, std::nullopt, index);
}

// The payload ends after op and index, 8 bytes in all, with no value, key or string argument.
Reply Worker::writerClose(Item op) {
    return call(WriterSet, Payload().int32(op).int32(0).data());
}

Reply Worker::writerFinish() {
    return call(WriterFinish);
}

// Fields are packed without padding, so retryLimit sits at offset 9 and the texts start at 13.
// With every text absent the payload is 13 + 3 * 4 = 25 bytes, or 29 with pdl.
Bytes exchangePayload(const ExchangeRequest& request, bool pdl) {
    Payload payload;
    payload.int32(request.value1).int32(request.value2).byte(request.retryWhileBusy ? 1 : 0);
    payload.int32(request.retryLimit);
    for (const auto* text : {&request.text1, &request.printerName, &request.text2}) {
        if (*text) {
            payload.text(**text);
        } else {
            payload.absentText();
        }
    }
    if (pdl) {
        if (request.pdlText) {
            payload.text(*request.pdlText);
        } else {
            payload.absentText();
        }
    }
    return payload.data();
}

Reply Worker::exchange(const ExchangeRequest& request, bool pdl) {
    return call(pdl ? ExchangePdl : Exchange, exchangePayload(request, pdl));
}

// Unlike writerSet, no value field stands between index and key.
Reply Worker::readerGet(Item op, std::string_view key, int32_t index,
                        std::optional<std::string_view> stringArg) {
    Payload payload;
    payload.int32(op).int32(index).text(key);
    if (stringArg) {
        payload.text(*stringArg);
    } else {
        payload.absentText();
    }
    return call(ReaderGet, payload.data());
}

Reply Worker::readerGetIndexed(Item op, int32_t index, std::optional<std::string_view> stringArg) {
    Payload payload;
    payload.int32(op).int32(index).absentText();
    if (stringArg) {
        payload.text(*stringArg);
    } else {
        payload.absentText();
    }
    return call(ReaderGet, payload.data());
}

Reply Worker::release() {
    return call(Release);
}

void Worker::closeCommandPipe() {
    closeFd(&cmdFd_);
}

void Worker::closeResultPipe() {
    closeFd(&resFd_);
}

int Worker::waitForExit(int timeoutMs) {
    int status = 0;
    // A zero limit would wait for ever; this one is meant to give up.
    const std::chrono::milliseconds limit(std::max(timeoutMs, 1));
    return process_.wait(limit, status) ? status : -1;
}

// While the worker runs, a zero time-out poll guards each read, so this returns what is there
// without blocking. Once its end has been collected, reading goes on to end of file. Text already
// returned is not returned again.
std::string Worker::takeStderr() {
    std::string text;
    char chunk[512];
    for (;;) {
        if (process_.running() && !waitReadable(errFd_, 0)) {
            return text;
        }
        const ssize_t n = read(errFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace procwrap_client
