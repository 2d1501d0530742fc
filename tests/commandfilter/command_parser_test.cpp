// SPDX-License-Identifier: Apache-2.0
// Directive parsing, fed by the filter's own line reader so that both
// directive layouts and the bytes earlier lines leave in the buffer are what
// the filter meets.
#include "command_parser.h"
#include "directive_line.h"
#include "files.h"
#include "temp_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Expected {
    int32_t kind;
    int32_t xmlOption;
    int32_t xmlLength;
    std::string initText;
    int32_t replyPort;
};

// Parses every line of text as the filter does and returns the last request.
CommandRequest parseLastLine(const std::string& text) {
    phtest::TempDir dir;
    phtest::writeFile(dir.file("commands"), text);
    CommandReader file(cftest::openForReading(dir.file("commands")));
    DirectiveLine line = {};
    CommandRequest request = {};
    int lines = 0;
    while (readDirective(file, &line)) {
        parseCommand(line.buffer, line.lineSize, &request);
        ++lines;
    }
    EXPECT_GT(lines, 0) << "no directive in the text";
    return request;
}

void expectRequest(const CommandRequest& request, const Expected& expected,
                   const std::string& label) {
    EXPECT_EQ(request.kind, expected.kind) << label;
    EXPECT_EQ(request.xmlOption, expected.xmlOption) << label;
    EXPECT_EQ(request.xmlLength, expected.xmlLength) << label;
    EXPECT_EQ(std::string(request.initText), expected.initText) << label;
    EXPECT_EQ(request.replyPort, expected.replyPort) << label;
}

const Expected kAbc = {KIND_SEND_XML_DATA, 1, 128, "abc", 1024};
const Expected kNoFields = {KIND_SEND_XML_DATA, 0, 0, "", 0};

TEST(CommandParser, ClassifiesDirectivesAndSplitsFields) {
    const std::string init300(300, 'i');
    const struct {
        std::string line;
        Expected expected;
    } cases[] = {
        {"SendXmlData.1.128.abc.1024", kAbc},
        {"SendXmlData 1.128.abc.1024", kAbc},
        {"SendXmlData\t1.128.abc.1024", kAbc},
        {"SendXmlData  1.128.abc.1024", kNoFields},
        {"prefixSendXmlData.1.128.abc.1024", kAbc},
        {"SendXmlData-1.128.abc.1024", kAbc},
        {"SendXmlData91.128.abc.1024", kAbc},
        {"SendXmlData.1.128.abc.1024.", kAbc},
        {"SendXmlData.1.128.abc.1024.77.88", kAbc},
        {"SendXmlData.1.128", {KIND_SEND_XML_DATA, 1, 128, "", 0}},
        {"SendXmlData.1..abc.1024", {KIND_SEND_XML_DATA, 1, 0, "abc", 1024}},
        {"SendXmlData.x.y.abc.z", {KIND_SEND_XML_DATA, 0, 0, "abc", 0}},
        {"SendXmlData.-5.+12.abc.007", {KIND_SEND_XML_DATA, -5, 12, "abc", 7}},
        {"SendXmlData.1.4294967297.abc.1", {KIND_SEND_XML_DATA, 1, 1, "abc", 1}},
        {"SendXmlData.1.128." + init300 + ".1024",
         {KIND_SEND_XML_DATA, 1, 128, std::string(255, 'i'), 1024}},
        {"SendXmlData.1.128.a.b.c", {KIND_SEND_XML_DATA, 1, 128, "a", 0}},
        {"sendxmldata.1.128.abc.1024", {KIND_GET_PRINTER_INFO, 0, 0, "", 0}},
        {"ReportLevels", {KIND_REPORT_LEVELS, 0, 0, "", 0}},
        {"reportlevels", {KIND_REPORT_LEVELS, 0, 0, "", 0}},
        {"ReportLevelsNow", {KIND_GET_PRINTER_INFO, 0, 0, "", 0}},
        {"GetPrinterInfo", {KIND_GET_PRINTER_INFO, 0, 0, "", 0}},
        {"xGetPrinterInfoPSW", {KIND_GET_PRINTER_INFO_PSW, 0, 0, "", 0}},
        {"CheckManagement", {KIND_CHECK_MANAGEMENT, 0, 0, "", 0}},
        {"CheckUserManagement", {KIND_CHECK_USER_MANAGEMENT, 0, 0, "", 0}},
        {"SaveJobAccount", {KIND_SAVE_JOB_ACCOUNT, 0, 0, "", 0}},
        {"SavePreferencePrintSettings", {KIND_SAVE_PREFERENCE_PRINT_SETTINGS, 0, 0, "", 0}},
        {"Unknown.1.128.abc.1024", {KIND_GET_PRINTER_INFO, 0, 0, "", 0}},
        // Earlier keywords win when they sit in the directive itself ...
        {"SendXmlData.1.128.GetPrinterInfo.1024", {KIND_GET_PRINTER_INFO, 0, 0, "", 0}},
        {"SendXmlData.1.128.CheckManagement.1024", {KIND_CHECK_MANAGEMENT, 0, 0, "", 0}},
        {"SendXmlData.1.128.CheckUserManagement.1", {KIND_CHECK_USER_MANAGEMENT, 0, 0, "", 0}},
        {"SendXmlData.1.128.SaveJobAccount.1024", {KIND_SAVE_JOB_ACCOUNT, 0, 0, "", 0}},
        {"SendXmlData.1.1.SavePreferencePrintSettings.1",
         {KIND_SAVE_PREFERENCE_PRINT_SETTINGS, 0, 0, "", 0}},
        // ... but the value of a two-word line is not searched.
        {"SendXmlData 1.128.GetPrinterInfo.1024",
         {KIND_SEND_XML_DATA, 1, 128, "GetPrinterInfo", 1024}},
    };
    for (const auto& testCase : cases) {
        expectRequest(parseLastLine(testCase.line + "\n"), testCase.expected, testCase.line);
    }
}

TEST(CommandParser, KeywordWithNothingAfterItTakesNoFieldsFromEarlierLines) {
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        // An earlier line leaves "1.50.stale.5555" exactly where the fields
        // of a lone keyword would be read.
        {"stale value", "ABCDEFGHIJK 1.50.stale.5555\nSendXmlData\n"},
        {"stale value, trailing blanks", "ABCDEFGHIJK 1.50.stale.5555\nSendXmlData   \n"},
        // cupsFileGetConf cuts comments with a terminator but leaves their text.
        {"comment", "SendXmlData #1.50.stale.5555\n"},
        {"comment without blank", "SendXmlData#1.50.stale.5555\n"},
        // Stripping leading blanks moves the line and leaves its old tail.
        {"leading blanks", "            SendXmlData\n"},
    };
    for (const auto& testCase : cases) {
        expectRequest(parseLastLine(testCase.text), kNoFields, testCase.name);
    }
}

TEST(CommandParser, NeverReadsPastTheBuffer) {
    constexpr size_t kSize = kDirectiveBufferSize;
    // Heap buffers of the exact size let AddressSanitizer see any overrun.
    auto buffer = std::make_unique<char[]>(kSize);
    CommandRequest request = {};

    // The keyword ends in the last 12 bytes: its fields would lie past the end.
    std::memset(buffer.get(), 'x', kSize);
    std::memcpy(buffer.get() + kSize - 12, "SendXmlData", 11);
    buffer[kSize - 1] = '\0';
    parseCommand(buffer.get(), kSize, &request);
    expectRequest(request, kNoFields, "keyword at the end");

    // Fields that end right at the buffer's end are still read.
    std::memset(buffer.get(), 'x', kSize);
    const char tail[] = "SendXmlData.1.5.a.9";
    std::memcpy(buffer.get() + kSize - sizeof tail, tail, sizeof tail);
    parseCommand(buffer.get(), kSize, &request);
    expectRequest(request, {KIND_SEND_XML_DATA, 1, 5, "a", 9}, "fields at the end");

    // No terminator at all: nothing is classified.
    std::memset(buffer.get(), 'x', kSize);
    std::memcpy(buffer.get(), "SendXmlData.1.5.a.9", 19);
    parseCommand(buffer.get(), kSize, &request);
    expectRequest(request, {KIND_GET_PRINTER_INFO, 0, 0, "", 0}, "unterminated");
}

TEST(CommandParser, EveryDirectiveStartsFromAResetRequest) {
    expectRequest(parseLastLine("SendXmlData.1.128.abc.1024\nCheckManagement\n"),
                  {KIND_CHECK_MANAGEMENT, 0, 0, "", 0}, "after SendXmlData");

    CommandRequest request = {KIND_SAVE_JOB_ACCOUNT, 3, 4, "kept", 5, false};
    parseCommand(nullptr, 10, &request);
    expectRequest(request, {KIND_SAVE_JOB_ACCOUNT, 3, 4, "kept", 5}, "null line");
    char line[] = "SendXmlData.1.2.3.4";
    parseCommand(line, sizeof line, nullptr); // must simply return
}

TEST(CommandParser, CopyBoundedKeepsWithinTarget) {
    const struct {
        const char* source;
        size_t size;
        size_t copied;
        std::string target;
    } cases[] = {
        {"abc", 256, 3, "abc"},     {"abcdef", 4, 3, "abc"},   {"abc", 1, 0, "unchanged"},
        {"abc", 0, 0, "unchanged"}, {"", 256, 0, "unchanged"}, {nullptr, 256, 0, "unchanged"},
    };
    for (const auto& testCase : cases) {
        char target[16] = "unchanged";
        EXPECT_EQ(copyBounded(target, testCase.source, testCase.size), testCase.copied);
        EXPECT_EQ(std::string(target), testCase.target);
    }
    EXPECT_EQ(copyBounded(nullptr, "abc", 256), 0u);
}

} // namespace
