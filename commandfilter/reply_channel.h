// SPDX-License-Identifier: Apache-2.0
// Loopback reply channel: the filter connects to the port on which a local
// client waits and hands it the outcome of one SendXmlData directive.
//
// The exchange as the client sees it:
//
//   answer                                 failure
//   filter -> "<length>" (decimal digits)  filter -> "-1"
//   client -> acknowledgement (>= 1 byte)  filter closes
//   filter -> exactly <length> bytes
//   client -> optional final acknowledgement, or close
//   filter closes
//
// Nothing follows the length text before the acknowledgement, so a client
// tells the outcomes apart by the first text it reads. Every read and write
// of the exchange is bounded by a 5-second socket time-out; no failure of
// the exchange is reported further than the return value.
#pragma once

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>

inline constexpr int kReplyTimeoutSeconds = 5;
// A client runs as a user, so it can only listen on an unprivileged port.
// Any other number (a privileged port, where the scheduler or a mail server
// listens, or one past 65535, which must not wrap) gets no connection at
// all: the directive goes on as for a client that is not listening.
inline constexpr int32_t kLowestReplyPort = 1024;
inline constexpr int32_t kHighestReplyPort = 65535;
inline constexpr size_t kReplyTextSize = 128;

enum class ReplyOutcome {
    Delivered,        // length, acknowledgement and the whole answer
    LengthNotSent,    // writing the length text failed
    NotAcknowledged,  // the client closed, failed or stayed silent
    AnswerIncomplete, // writing the answer failed part way
};

// Creates the socket into *descriptorOut (left invalid when creation fails;
// the caller owns whatever it holds) and connects it to the loopback host
// at port. Returns 0, or errno (-1 when errno is 0); ECONNREFUSED without
// any socket for a port outside kLowestReplyPort to kHighestReplyPort.
int replyConnect(UniqueFd* descriptorOut, int32_t port);

// Connects to port and runs the answer exchange; any failure just ends it.
void replySendAnswer(int32_t port, const unsigned char* answer, int32_t answerLength);
// Connects to port and sends the failure mark "-1".
void replySendFailure(int32_t port);

// The two sides of the exchange on a connected descriptor.
ReplyOutcome replyExchangeAnswer(int fd, const unsigned char* answer, int32_t answerLength);
bool replyWriteFailure(int fd);
