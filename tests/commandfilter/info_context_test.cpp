// SPDX-License-Identifier: Apache-2.0
// The printer-information library context, run in this process against
// purpose-built fixture libraries whose call log shows what the filter did.
#include "files.h"
#include "info_context.h"
#include "temp_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef PH_FIXTURE_ROOTS
#error "PH_FIXTURE_ROOTS must name the folder of the fixture driver roots"
#endif

namespace {

const std::string kFixtureRoots = PH_FIXTURE_ROOTS;
// Built from the constant above, which must stay first because constants in one file are
// initialized in order of definition.
const std::string kScriptedRoot = kFixtureRoots + "/probr-scripted";

// The library is loaded into the test process itself, so variables set here are what its getenv
// sees. Each test has its own folder and therefore its own log.
class InfoContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PH_FAKE_PROBR_LOG", logPath_.c_str(), 1);
        // Values inherited from the shell would change the answers, so each test starts from the
        // default echo mode without a side effect.
        unsetenv("PH_FAKE_PROBR_MODE");
        unsetenv("PH_FAKE_PROBR_ON_SEND");
    }
    void TearDown() override {
        unsetenv("PH_FAKE_PROBR_LOG");
        unsetenv("PH_FAKE_PROBR_MODE");
    }

    // The log's lines with their arguments cut off: the order of events.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const std::string& line : phtest::readLines(logPath_)) {
            // For a line without a space find gives npos and substr keeps the whole line: "load"
            // stays as it is, and "init root=..." becomes "init".
            names.push_back(line.substr(0, line.find(' ')));
        }
        return names;
    }
    std::vector<std::string> logLines() const { return phtest::readLines(logPath_); }

    // Runs one exchange with fixed queue, option and init text, which the tests look for in the
    // log. The exchange only points into root, payload and uri_, all of which outlive the call. On
    // success the caller frees the answer.
    bool send(const std::string& root, const std::string& payload, unsigned char** answer,
              int32_t* answerLength) {
        const InfoExchange exchange = {"phqueue",
                                       root.c_str(),
                                       uri_,
                                       reinterpret_cast<const unsigned char*>(payload.data()),
                                       static_cast<int32_t>(payload.size()),
                                       42,
                                       "init-text"};
        return infoSendXmlData(exchange, answer, answerLength);
    }

    // Must be declared before logPath_, whose initializer asks this folder for a file name.
    phtest::TempDir dir_;
    std::string logPath_ = dir_.file("probr.log");
    char uri_[64] = "multi_usb_nvlk://printer/1";
};

TEST_F(InfoContextTest, AnswerIsCopiedAndLibraryClosedInOrder) {
    // The explicit length keeps the zero byte: three characters, the bytes 0 and 0xff, and four
    // characters make 9. Code that treated the payload as a C string would stop after three.
    const std::string payload("<x>\0\xff</x>", 9);
    unsigned char* answer = nullptr;
    int32_t answerLength = 0;
    ASSERT_TRUE(send(kScriptedRoot, payload, &answer, &answerLength));
    ASSERT_NE(answer, nullptr);
    // The library is already unloaded here, so the bytes must be intact without it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), static_cast<size_t>(answerLength)),
              "echo:" + payload);
    std::free(answer);

    EXPECT_EQ(events(), (std::vector<std::string>{"load", "init", "send", "terminate", "unload"}));
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    // The rest of the line holds addresses that differ from run to run, so it is cut off before
    // comparing.
    EXPECT_EQ(lines[1].substr(0, lines[1].find(" identity=")),
              "init root=" + kScriptedRoot +
                  " queue=phqueue init=init-text flag=0 uri=multi_usb_nvlk://printer/1"
                  " extra=(null)");
    // 4097 is 0x1000 plus one, the first handle of a freshly loaded library.
    EXPECT_EQ(lines[2], "send handle=4097 length=9 option=42 payload=" + cftest::hexOf(payload));
    EXPECT_EQ(lines[3], "terminate handle=4097");
}

TEST_F(InfoContextTest, InitializeGetsAPrivateCopyOfTheDeviceUri) {
    unsigned char* answer = nullptr;
    int32_t answerLength = 0;
    ASSERT_TRUE(send(kScriptedRoot, "<x/>", &answer, &answerLength));
    std::free(answer);
    const std::string init = logLines().at(1);
    EXPECT_NE(init.find(" uri=multi_usb_nvlk://printer/1 extra=(null) "), std::string::npos)
        << init;
    // Formats the address of uri_ with %p just as the library's log does, so that the two texts
    // can be compared. The URI must match as text but not as an address.
    char callerPointer[64];
    std::snprintf(callerPointer, sizeof callerPointer, "uriptr=%p", static_cast<void*>(uri_));
    EXPECT_EQ(init.find(callerPointer), std::string::npos) << "the caller's text was passed";
}

TEST_F(InfoContextTest, InitializeFailureTerminatesWithZeroAndNeverSends) {
    setenv("PH_FAKE_PROBR_MODE", "init-fails", 1);
    // Both outputs start with stale values, so the checks below prove that the failure resets
    // them.
    unsigned char* answer = reinterpret_cast<unsigned char*>(uri_);
    int32_t answerLength = 3;
    EXPECT_FALSE(send(kScriptedRoot, "<x/>", &answer, &answerLength));
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(answerLength, 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"load", "init", "terminate", "unload"}));
    // Terminate is expected even though no handle was obtained, and it is passed the 0 that
    // initialization returned.
    EXPECT_EQ(logLines().at(2), "terminate handle=0");
}

TEST_F(InfoContextTest, UnusableAnswersGiveFalseAndCloseTheLibrary) {
    for (const char* mode : {"send-fails", "empty-answer", "null-answer"}) {
        // Each mode starts without a log, so the expected five events belong to this round alone.
        std::remove(logPath_.c_str());
        setenv("PH_FAKE_PROBR_MODE", mode, 1);
        unsigned char* answer = nullptr;
        int32_t answerLength = 0;
        // A leak of the library's buffer shows under LeakSanitizer.
        EXPECT_FALSE(send(kScriptedRoot, "<x/>", &answer, &answerLength)) << mode;
        EXPECT_EQ(answer, nullptr) << mode;
        EXPECT_EQ(answerLength, 0) << mode;
        EXPECT_EQ(events(),
                  (std::vector<std::string>{"load", "init", "send", "terminate", "unload"}))
            << mode;
    }
}

TEST_F(InfoContextTest, RequiredNamesDecideWhetherTheLibraryLoads) {
    InfoTable table = {};
    // Zero means loaded. This root's library lacks only the three optional names.
    ASSERT_EQ(infoTableLoad(&table, (kFixtureRoots + "/probr-first21").c_str()), 0)
        << "the last three names are optional";
    ASSERT_EQ(InfoTable::kRequiredCount, 21u);
    // Names fill the slots from 1 on, so the name of a slot sits one place lower in kNames: slot 1
    // goes with kNames[0] and slot 21 with kNames[20].
    for (size_t slot = 1; slot <= InfoTable::kRequiredCount; ++slot) {
        EXPECT_NE(table.slots[slot], nullptr) << InfoTable::kNames[slot - 1];
    }
    // A missing optional name leaves its slot null instead of failing the load, so a null check is
    // needed before such a slot is called.
    for (size_t slot = InfoTable::kRequiredCount + 1; slot < table.slots.size(); ++slot) {
        EXPECT_EQ(table.slots[slot], nullptr) << InfoTable::kNames[slot - 1];
    }
    infoTableUnload(&table);
    EXPECT_EQ(table.libraryHandle(), nullptr);

    unsigned char* answer = nullptr;
    int32_t answerLength = 0;
    std::remove(logPath_.c_str());
    EXPECT_TRUE(send(kFixtureRoots + "/probr-first21", "<x/>", &answer, &answerLength));
    std::free(answer);

    // Removes the events of the successful exchange, so that the log shows only the refused one.
    std::remove(logPath_.c_str());
    EXPECT_FALSE(send(kFixtureRoots + "/probr-no-save-pref", "<x/>", &answer, &answerLength));
    // The missing name is noticed only after dlopen, so the load is logged. The library must then
    // be closed again without an "init".
    EXPECT_EQ(events(), (std::vector<std::string>{"load", "unload"}))
        << "refused before any call into it";

    EXPECT_FALSE(send(dir_.file("no-such-root"), "<x/>", &answer, &answerLength));
    EXPECT_EQ(infoTableLoad(&table, nullptr), -1);
}

// The library's path is composed in a 1024-byte buffer, terminator
// included, and "/Libs/libprobr.so" takes 17 bytes of it. Slashes pad the
// fixture root to an exact length, since the system reads a run of them as
// one.
TEST_F(InfoContextTest, RootFitsThePathBufferToTheLastByte) {
    struct Case {
        size_t rootLength;
        bool answered;
    };
    // With 1006 the path takes 1006 + 17 + 1 = 1024 bytes and just fits; with 1007 it needs 1025
    // and is refused. The last case is far beyond the buffer.
    const Case cases[] = {{1006, true}, {1007, false}, {4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootLength);
        // Guards the subtraction below, which is unsigned and would wrap if the fixture path were
        // longer than the wanted length.
        ASSERT_LT(kScriptedRoot.size(), c.rootLength);
        const std::string root =
            kScriptedRoot + std::string(c.rootLength - kScriptedRoot.size(), '/');
        std::remove(logPath_.c_str());
        unsigned char* answer = nullptr;
        int32_t answerLength = 0;
        EXPECT_EQ(send(root, "<x/>", &answer, &answerLength), c.answered);
        // A refused root leaves the answer null, which free accepts.
        std::free(answer);
        EXPECT_EQ(events().empty(), !c.answered) << "a refused root loads nothing";
    }
}

// Two sends must give two full sequences, which shows that neither the library nor a handle is
// kept from one call to the next.
TEST_F(InfoContextTest, EveryCallIsACompleteCycle) {
    for (int round = 0; round < 2; ++round) {
        unsigned char* answer = nullptr;
        int32_t answerLength = 0;
        ASSERT_TRUE(send(kScriptedRoot, "<x/>", &answer, &answerLength));
        std::free(answer);
    }
    EXPECT_EQ(events(), (std::vector<std::string>{"load", "init", "send", "terminate", "unload",
                                                  "load", "init", "send", "terminate", "unload"}));
}

TEST_F(InfoContextTest, MissingArgumentsLoadNothingAndLeaveTheAnswerAlone) {
    const char* const uri = uri_;
    const unsigned char payload[] = "<x/>";
    // A marker that is never read through. Finding it unchanged shows that the arguments are
    // checked before the answer is reset, whereas a failure after loading sets it to null.
    unsigned char* const untouched = reinterpret_cast<unsigned char*>(uri_);
    const char* root = kScriptedRoot.c_str();
    struct Call {
        InfoExchange exchange;
        bool answerOut;
        bool lengthOut;
    };
    // Each row spoils one argument and leaves the others usable, so a failure points at one check.
    // A length of 0 and a negative length are both refused.
    const Call calls[] = {
        {{nullptr, root, uri, payload, 4, 0, "i"}, true, true},
        {{"q", nullptr, uri, payload, 4, 0, "i"}, true, true},
        {{"q", root, nullptr, payload, 4, 0, "i"}, true, true},
        {{"q", root, uri, nullptr, 4, 0, "i"}, true, true},
        {{"q", root, uri, payload, 0, 0, "i"}, true, true},
        {{"q", root, uri, payload, -1, 0, "i"}, true, true},
        {{"q", root, uri, payload, 4, 0, "i"}, false, true},
        {{"q", root, uri, payload, 4, 0, "i"}, true, false},
        {{"q", root, uri, payload, 4, 0, nullptr}, true, true},
    };
    for (const Call& call : calls) {
        unsigned char* answer = untouched;
        int32_t answerLength = 0;
        EXPECT_FALSE(infoSendXmlData(call.exchange, call.answerOut ? &answer : nullptr,
                                     call.lengthOut ? &answerLength : nullptr));
        EXPECT_EQ(answer, untouched);
    }
    EXPECT_TRUE(events().empty()) << "nothing may be loaded";
}

} // namespace
