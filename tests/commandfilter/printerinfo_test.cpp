// SPDX-License-Identifier: Apache-2.0
// The printer-information library of the build's driver root against the
// simulated printer, directly and through the real commandfilter.
#include "child_process.h"
#include "files.h"
#include "helper_server.h"
#include "probr.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <cups/cups.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef PH_DRIVER_ROOT
#error "PH_DRIVER_ROOT must name the build's driver root"
#endif
#ifndef PH_DEVICESIM_PATH
#error "PH_DEVICESIM_PATH must name the devicesim binary"
#endif
#ifndef PH_COMMANDFILTER_PATH
#error "PH_COMMANDFILTER_PATH must name the commandfilter binary"
#endif

namespace {

using namespace std::chrono_literals;

// The tests that open the library directly use this path, while the filter is given only the
// driver root.
const std::string kLibraryPath = std::string(PH_DRIVER_ROOT) + "/Libs/libprobr.so";

// The simulated printer on a free loopback port, stopped with SIGTERM.
class DeviceSim {
public:
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The folder must
    // outlive this object, since the server's files lie in it.
    explicit DeviceSim(const phtest::TempDir& dir)
        : log_(dir.file("devsim.log")),
          server_(PH_DEVICESIM_PATH, {"--port", "0", "--log", log_}, dir.file("devsim.port"),
                  dir.file("devsim.out"), dir.file("devsim.err")) {}
    int port() const { return server_.port(); }
    std::string logText() const { return phtest::readFile(log_); }

private:
    // Declared before server_ because members are initialized in this order and the server's
    // arguments include this path.
    std::string log_;
    phtest::HelperServer server_;
};

// The library uses libcups, which the programs that load it have loaded
// already. Keeping it loaded here too keeps its per-process state alive
// after the library is unloaded, as it is for them.
const bool kLibcupsLoaded = cupsGetOption("libcups", 0, nullptr) == nullptr;

// Holds the library open for one scope. Function pointers taken from it become invalid when it is
// destroyed, so they must not outlive it.
struct Library {
    // Looking up an option among none gives null, so the flag is true and the library is opened.
    // RTLD_NOW resolves functions at once, so an unresolved one fails here and not in the middle
    // of a call.
    void* handle = kLibcupsLoaded ? dlopen(kLibraryPath.c_str(), RTLD_NOW) : nullptr;
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // The cast is unchecked, so Func has to match the real signature. An absent name gives a null
    // pointer.
    template <typename Func> Func entry(const char* name) const {
        return reinterpret_cast<Func>(dlsym(handle, name));
    }
};

// nm of the build machine, which reads the library whatever its architecture.
std::set<std::string> exportedNames(const std::string& path) {
    std::set<std::string> names;
    ph::Child nm;
    std::string error;
    // If nm cannot be started the set stays empty, and the count of 24 in the calling test then
    // fails.
    if (!ph::spawnChild({.argv = {"/usr/bin/nm", "-D", "--defined-only", path},
                         .streams = {.in = ph::kInherit, .err = ph::kInherit}},
                        nm, error)) {
        return names;
    }
    // Reads to the end before waiting for the process. The other way round, nm could block on a
    // full pipe and never exit.
    const std::vector<unsigned char> output = phtest::readToEnd(nm.out.get());
    std::istringstream lines(std::string(output.begin(), output.end()));
    for (std::string line; std::getline(lines, line);) {
        // The name is the last column, so everything after the last space is kept. Without a
        // space, npos + 1 wraps to 0 and the whole line is taken.
        names.insert(line.substr(line.rfind(' ') + 1));
    }
    int status = 0;
    (void)nm.process.wait(30s, status);
    return names;
}

TEST(PrinterInfoLibrary, ExportsExactlyTheInfoNames) {
    const std::set<std::string> names = exportedNames(kLibraryPath);
    ASSERT_EQ(names.size(), 24u);
    for (const std::string& name : names) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("Info_", 0), 0u) << name;
    }
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    for (const std::string& name : names) {
        // These three have signatures of their own and must not be called through the one-argument
        // type. The other 21 are each called with handle 1 and must report that they are not
        // supported.
        if (name != "Info_Initialize" && name != "Info_Terminate" && name != "Info_SendXmlData") {
            EXPECT_EQ(library.entry<InfoUnsupportedFunc>(name.c_str())(1), INFO_NOT_SUPPORTED)
                << name;
        }
    }
    // Terminating handle 0 has to succeed, since the filter does so after a failed initialization.
    EXPECT_EQ(library.entry<InfoTerminateFunc>("Info_Terminate")(0), INFO_OK);
}

TEST(PrinterInfoLibrary, ExchangesThePayloadWithTheDeviceOfTheUri) {
    phtest::TempDir dir;
    DeviceSim device(dir);
    ASSERT_GT(device.port(), 0);
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    const auto initialize = library.entry<InfoInitializeFunc>("Info_Initialize");
    const auto sendXmlData = library.entry<InfoSendXmlDataFunc>("Info_SendXmlData");
    const auto terminate = library.entry<InfoTerminateFunc>("Info_Terminate");

    // The scheme the filter uses is no valid URI scheme; only host and port count.
    std::string uri = "multi_usb_nvlk://127.0.0.1:" + std::to_string(device.port()) + "/";
    // The identity points straight into the string's buffer, so changes to uri are visible through
    // it.
    DeviceIdentity identity = {uri.data(), nullptr};
    // The tab is there to test header cleaning: it must reach the device as '?', giving
    // "hello?world" below.
    const InfoHandle handle = initialize("/driver", "phqueue", "hello\tworld", 0, &identity);
    ASSERT_NE(handle, 0u);
    // The new text has the same length, so it overwrites the buffer in place. A library that had
    // kept the pointer would now find only x's and no host.
    uri.assign(uri.size(), 'x'); // the library keeps its own copy

    const std::string payload = "<request>levels</request>";
    unsigned char* answer = nullptr;
    int32_t answerLength = 0;
    // The last argument is the option, which must come back in the device's log as
    // X-Device-Option=5.
    ASSERT_EQ(sendXmlData(handle, reinterpret_cast<const unsigned char*>(payload.data()),
                          static_cast<int32_t>(payload.size()), &answer, &answerLength, 5),
              INFO_OK);
    ASSERT_NE(answer, nullptr);
    const std::string reply(reinterpret_cast<char*>(answer), static_cast<size_t>(answerLength));
    std::free(answer);
    terminate(handle);

    // The device reports how many bytes it received. For this payload that is 9 + 6 + 10 = 25, so
    // a shortened or padded request would show.
    EXPECT_NE(
        reply.find("<long key=\"request-size\">" + std::to_string(payload.size()) + "</long>"),
        std::string::npos)
        << reply;
    const std::string log = device.logText();
    EXPECT_NE(log.find("POST / " + std::to_string(payload.size()) + " 200"), std::string::npos)
        << log;
    // Header field values stay printable.
    EXPECT_NE(log.find("X-Device-Queue=phqueue X-Device-Init-Text=hello?world X-Device-Option=5"),
              std::string::npos)
        << log;
}

TEST(PrinterInfoLibrary, FailuresLeaveNoAnswer) {
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    const auto initialize = library.entry<InfoInitializeFunc>("Info_Initialize");
    const auto sendXmlData = library.entry<InfoSendXmlDataFunc>("Info_SendXmlData");
    const auto terminate = library.entry<InfoTerminateFunc>("Info_Terminate");

    // Without a device URI there is nothing to talk to, so initialization gives no handle, whether
    // the URI or the whole identity is missing.
    DeviceIdentity noUri = {nullptr, nullptr};
    EXPECT_EQ(initialize("/driver", "q", "", 0, &noUri), 0u);
    EXPECT_EQ(initialize("/driver", "q", "", 0, nullptr), 0u);

    // Nothing listens on this port. Initialization must still give a handle, and the failure
    // appears only when something is sent.
    std::string uri = "usb://127.0.0.1:" + std::to_string(phtest::unusedLoopbackPort()) + "/";
    DeviceIdentity identity = {uri.data(), nullptr};
    const InfoHandle handle = initialize("/driver", "q", "", 0, &identity);
    ASSERT_NE(handle, 0u);
    const unsigned char payload[] = "<x/>";
    // Stale values, so that the checks after the failed send prove both outputs were cleared.
    unsigned char* answer = reinterpret_cast<unsigned char*>(uri.data());
    int32_t answerLength = 7;
    EXPECT_EQ(sendXmlData(handle, payload, 4, &answer, &answerLength, 0), INFO_DEVICE_UNREACHED);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(answerLength, 0);
    // An empty payload is refused as a bad argument even with a valid handle, and so is handle 0
    // with a valid payload.
    EXPECT_EQ(sendXmlData(handle, payload, 0, &answer, &answerLength, 0), INFO_BAD_ARGUMENT);
    EXPECT_EQ(sendXmlData(0, payload, 4, &answer, &answerLength, 0), INFO_BAD_ARGUMENT);
    terminate(handle);
}

// Takes the whole path: the filter reads the command file, loads the library from the root named
// in the PPD, asks the simulated device, and passes its reply to the waiting client.
TEST(PrinterInfoLibrary, FilterAnswersWithTheDevicesReply) {
    phtest::TempDir dir;
    DeviceSim device(dir);
    ASSERT_GT(device.port(), 0);
    // Must exist before the command file is written, because its port number goes into that file.
    cftest::ReplyClient client(dir, "client");
    phtest::writeFile(dir.file("queue.ppd"),
                      "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_DRIVER_ROOT "\"\n");
    const std::string payload = "<request>status</request>";
    // The header line reads "SendXmlData.2.25.init.PORT": the option, the payload size in bytes,
    // the init text and the client's port. The payload follows directly after the newline, so the
    // size has to match it exactly.
    phtest::writeFile(dir.file("commands"), "SendXmlData.2." + std::to_string(payload.size()) +
                                                ".init." + std::to_string(client.port()) + "\n" +
                                                payload);
    // The arguments follow the CUPS filter convention: the queue name stands in place of the
    // program name, followed by job id, user, title, copies, options and file. That is why the
    // program's path is given separately.
    const phtest::ProcessResult result = phtest::runProgram(
        {.argv = {"phqueue", "1", "alice", "title", "1", "", dir.file("commands")},
         .environment = ph::environmentWith(
             {"PPD=" + dir.file("queue.ppd"),
              "DEVICE_URI=usb://127.0.0.1:" + std::to_string(device.port()) + "/"}),
         .builtHere = true,
         .program = PH_COMMANDFILTER_PATH},
        dir.file("filter"));
    EXPECT_EQ(result.exitStatus, 0);
    // The client has to finish before its answer is read, and its exit status shows whether the
    // exchange succeeded on its side.
    EXPECT_EQ(client.finish().exitStatus, 0);
    const std::string answer = client.answer(1);
    EXPECT_EQ(answer.rfind("<?xml", 0), 0u) << answer;
    EXPECT_NE(answer.find("<long key=\"request-size\">" + std::to_string(payload.size())),
              std::string::npos)
        << answer;
    // The queue comes from the first argument, and the init text and option from the command's
    // header line, so this shows that each reached the device.
    EXPECT_NE(device.logText().find("X-Device-Queue=phqueue X-Device-Init-Text=init "
                                    "X-Device-Option=2"),
              std::string::npos);
}

} // namespace
