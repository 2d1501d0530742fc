// Command handlers. Each reads its own payload from cmdFd, does its work on
// the worker state and sends exactly one reply on resFd; none ends the
// process.
#pragma once

#include "worker_state.h"

#include <cstdint>

using CommandHandler = void (*)(const WorkerChannels& channels, int16_t payloadLength,
                                int16_t commandId);

void handleWriterNew(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleWriterSet(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleWriterFinish(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleReaderGet(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleRelease(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleExchange(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
void handleExchangePdl(const WorkerChannels& channels, int16_t payloadLength, int16_t commandId);
