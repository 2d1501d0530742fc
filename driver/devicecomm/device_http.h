// SPDX-License-Identifier: Apache-2.0
// One XML exchange with a device over HTTP: the request is POSTed to the host
// and port that the device URI names (whatever its scheme), and the body of
// the device's answer comes back in a malloc'ed buffer.
//
// Both stand-in driver libraries that talk to the printer (the
// device-communication library and the printer-information library) use this
// one client, so that a device is spoken to the same way from either.
#pragma once

#include <cstddef>
#include <cstdint>

enum DeviceHttpResult : int {
    DEVICE_HTTP_OK = 0,
    DEVICE_HTTP_BUSY = 1,       // the device answered 503: try again later
    DEVICE_HTTP_NO_URI = 2,     // no device URI was given
    DEVICE_HTTP_BAD_URI = 3,    // the URI names no host and port
    DEVICE_HTTP_REFUSED = 4,    // no connection could be made
    DEVICE_HTTP_TIMEOUT = 5,    // the exchange was not over by its deadline
    DEVICE_HTTP_BAD_ANSWER = 6, // not a 200 answer with a body we could read
    DEVICE_HTTP_MEMORY = 7,     // memory ran out, or no thread could be started
    DEVICE_HTTP_ARGUMENT = 8,   // null or negative arguments
};

// Extra request fields. libcups's client writes only the header fields it
// knows, so these travel in the request target's query string as
// "<name>=<value>", the value percent-encoded; the simulated printer echoes
// each one back as a string item "X-Device-<name>". Names are letters, digits
// and '-'; values are any text. Together with the resource they must fit in
// about 1000 bytes once encoded (DEVICE_HTTP_ARGUMENT otherwise).
struct DeviceHttpField {
    const char* name;
    const char* value;
};

// POSTs body (text/xml) to resource (an absolute path without '?' or '#') on
// the device; https and ipps URIs are spoken to over TLS, any other scheme in
// the clear. libcups's TLS client checks no certificate: whatever peer
// answers at the address is accepted, so TLS here hides the exchange from
// onlookers but does not prove who the device is.
//
// timeoutMs (> 0) is the deadline of the whole exchange: connecting, sending
// the request, and reading the answer's header and its whole body are over
// by then, or the result is DEVICE_HTTP_TIMEOUT, however the device paces its
// bytes. Two waits inside the connection step are libcups's own and not cut
// at the deadline: the host name lookup, and the TLS handshake, which libcups
// gives at least 10 seconds for each read and reports, when it fails, as
// DEVICE_HTTP_REFUSED. Each exchange has a thread of its own watching the
// deadline. A body may be null when bodySize is 0.
//
// On DEVICE_HTTP_OK, *reply holds the answer's body (malloc'ed, the caller
// frees it; at least one byte, at most 16 MiB) and *replySize its length; on
// any other result *reply is null and *replySize 0. A SIGPIPE raised by a
// device that closes early never reaches the caller. Thread-safe: it keeps no
// state between calls.
DeviceHttpResult devicePostXml(const char* deviceUri, const char* resource,
                               const unsigned char* body, int32_t bodySize,
                               const DeviceHttpField* fields, size_t fieldCount, int timeoutMs,
                               unsigned char** reply, int32_t* replySize);
