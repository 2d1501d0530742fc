// SPDX-License-Identifier: Apache-2.0
// The device URI handed to the printer-information library; see
// device_uri.h.
#include "device_uri.h"

#include "format_into.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kRewrittenScheme[] = "multi_usb_nvlk";
// The part of DEVICE_URI that the rewrite replaces, e.g. "usb".
constexpr size_t kReplacedSchemeLength = 3;

} // namespace

MallocPtr<char> rewriteDeviceUri(const char* deviceUri) {
    if (deviceUri == nullptr || strnlen(deviceUri, kReplacedSchemeLength) < kReplacedSchemeLength) {
        return nullptr;
    }
    const char* rest = deviceUri + kReplacedSchemeLength;
    const int length = formattedLength("%s%s", kRewrittenScheme, rest);
    if (length < 0) {
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length) + 1;
    MallocPtr<char> rewritten(static_cast<char*>(std::calloc(size, 1)));
    if (!rewritten || formatInto(rewritten.get(), size, "%s%s", kRewrittenScheme, rest) != length) {
        return nullptr;
    }
    return rewritten;
}

DeviceUri deviceUriFromEnvironment() {
    DeviceUri uri;
    uri.given = std::getenv("DEVICE_URI");
    uri.rewritten = rewriteDeviceUri(uri.given);
    return uri;
}
