// SPDX-License-Identifier: Apache-2.0
// The two forms drivercheck gives outside text before printing it.
#include "report.h"

#include <gtest/gtest.h>

namespace {

TEST(DriverCheckReport, DeviceUriLosesItsCredentials) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"ipp://user:secret@printer.example:631/ipp/print",
         "ipp://***@printer.example:631/ipp/print"},
        {"smb://domain;user:p%40ss@server/share", "smb://***@server/share"},
        {"usb://Maker/Model?serial=1", "usb://Maker/Model?serial=1"},
        {"socket://10.0.0.9:9100", "socket://10.0.0.9:9100"},
        // An at sign after the host belongs to the path or query.
        {"http://printer/path@x?q=a@b", "http://printer/path@x?q=a@b"},
        {"file:/dev/null", "file:/dev/null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutCredentials(c.uri), c.shown) << c.uri;
    }
}

TEST(DriverCheckReport, EscapesEveryByteOutsidePrintableAscii) {
    EXPECT_EQ(escaped(std::string("a\\b\x1b[0m\r\n\x7f\xc3\xa9\0z", 14)),
              "a\\\\b\\x1b[0m\\x0d\\x0a\\x7f\\xc3\\xa9\\x00z");
}

} // namespace
