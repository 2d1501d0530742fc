// SPDX-License-Identifier: Apache-2.0
// Command handlers. The command loop reads each request's payload into its
// fields (wire.h) and hands them, with the worker's state, to the handler
// that the command id names. A handler does its work on the state and
// gives back its reply; the loop alone writes it. None ends the process,
// and none touches a descriptor.
#pragma once

#include "malloc_ptr.h"
#include "wire.h"
#include "worker_state.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

// A handler's answer: the result, and for a successful CMD_READER_GET the
// value that travels as the reply's payload.
class CommandReply {
public:
    // A result and no payload.
    explicit CommandReply(int32_t result) : result_(result) {}
    // Success, carrying a number's 8 bytes.
    static CommandReply number(const NumberValue& value) {
        CommandReply reply(0);
        reply.number_ = value;
        reply.numberSize_ = value.size();
        return reply;
    }
    // Success, carrying `length` bytes of a buffer the library delivered,
    // which the reply now owns.
    static CommandReply buffer(MallocPtr<unsigned char> bytes, size_t length) {
        CommandReply reply(0);
        reply.buffer_ = std::move(bytes);
        reply.bufferSize_ = length;
        return reply;
    }

    int32_t result() const { return result_; }
    std::span<const unsigned char> payload() const {
        if (buffer_) {
            return {buffer_.get(), bufferSize_};
        }
        return std::span(number_).first(numberSize_);
    }

private:
    int32_t result_;
    NumberValue number_ = {};
    size_t numberSize_ = 0;
    MallocPtr<unsigned char> buffer_;
    size_t bufferSize_ = 0;
};

CommandReply handleWriterNew(WorkerState& state, const WriterNewFields& request);
CommandReply handleWriterSet(WorkerState& state, const WriterSetFields& request);
CommandReply handleWriterFinish(WorkerState& state, const EmptyFields& request);
CommandReply handleReaderGet(WorkerState& state, const ReaderGetFields& request);
CommandReply handleRelease(WorkerState& state, const EmptyFields& request);
CommandReply handleExchange(WorkerState& state, const ExchangeFields& request);
CommandReply handleExchangePdl(WorkerState& state, const ExchangeFields& request);
