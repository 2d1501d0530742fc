// Throughput of commandfilter: directives per second for a command file of
// many SendXmlData directives answered by the simulated printer to a prompt
// replyclient, set beside the bare cost of what every directive must do
// anyway (load and unload the printer-information library, one loopback
// connection), measured in the same run. Prints the ratio of the two.
//
// Usage: commandfilter_bench [DIRECTIVES]   (default 300)
#include "files.h"
#include "helper_server.h"
#include "info_context.h"
#include "process.h"
#include "temp_dir.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// A run is as long as the directives asked for take.
constexpr std::chrono::milliseconds kNoLimit{0};

// One load, resolution of every name, and unload of the library, plus one
// loopback connection accepted and closed: the floor of a directive's cost.
double baselineSeconds(const std::string& library, int rounds) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        void* handle = dlopen(library.c_str(), RTLD_NOW);
        if (handle == nullptr) {
            close(listener);
            return -1;
        }
        for (const char* name : kInfoEntryNames) {
            if (dlsym(handle, name) == nullptr) {
                std::fprintf(stderr, "missing %s\n", name);
            }
        }
        dlclose(handle);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(listener);
            return -1;
        }
        const int accepted = accept(listener, nullptr, nullptr);
        shutdown(client, SHUT_RDWR);
        close(client);
        close(accepted);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(listener);
    return seconds / rounds;
}

} // namespace

int main(int argc, char** argv) {
    // The filter has libcups loaded before it ever loads the library; so
    // must the baseline, or it would measure loading libcups each time.
    (void)cupsGetOption("keep-libcups-loaded", 0, nullptr);
    const int directives = argc > 1 ? std::atoi(argv[1]) : 300;
    if (directives <= 0) {
        std::fprintf(stderr, "usage: commandfilter_bench [DIRECTIVES]\n");
        return 2;
    }
    const phtest::TempDir dir;
    phtest::HelperServer device(PH_DEVICESIM_PATH, {"--port", "0", "--log", "/dev/null"},
                                dir.file("devsim.port"), dir.file("devsim.out"),
                                dir.file("devsim.out"));
    // The prompt client takes one connection per directive.
    phtest::HelperServer client(
        PH_REPLYCLIENT_PATH,
        {"--connections", std::to_string(directives), "--save-dir", dir.path()},
        dir.file("client.port"), dir.file("client.out"), dir.file("client.out"));
    if (device.port() == 0 || client.port() == 0) {
        std::fprintf(stderr, "commandfilter_bench: helpers did not start\n");
        return 1;
    }

    phtest::writeFile(dir.file("queue.ppd"),
                      "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" PH_DRIVER_ROOT "\"\n");
    const std::string payload = "<request><item key=\"levels\"/><item key=\"tray\"/></request>";
    std::string commands;
    for (int index = 0; index < directives; ++index) {
        commands += "SendXmlData.1." + std::to_string(payload.size()) + ".bench." +
                    std::to_string(client.port()) + "\n" + payload;
    }
    phtest::writeFile(dir.file("commands"), commands);

    const ph::ChildStart filter{
        .argv = {"phqueue", "1", "bench", "bench", "1", "", dir.file("commands")},
        .environment = ph::environmentWith(
            {"PPD=" + dir.file("queue.ppd"),
             "DEVICE_URI=usb://127.0.0.1:" + std::to_string(device.port()) + "/"}),
        .builtHere = true,
        .program = PH_COMMANDFILTER_PATH};
    const auto start = Clock::now();
    const int filterStatus = phtest::runProgram(filter, dir.file("filter"), kNoLimit).exitStatus;
    const double filterSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int clientStatus = client.wait(kNoLimit).exitStatus;
    device.stop();

    const double baseline =
        baselineSeconds(std::string(PH_DRIVER_ROOT) + "/Libs/libprobr.so", directives);
    if (filterStatus != 0 || clientStatus != 0 || baseline <= 0) {
        std::fprintf(stderr, "commandfilter_bench: run failed (filter %d, client %d)\n",
                     filterStatus, clientStatus);
        return 1;
    }
    const double perDirective = filterSeconds / directives;
    std::printf("commandfilter: %d directives in %.3f s: %.0f directives/s (%.3f ms each)\n",
                directives, filterSeconds, directives / filterSeconds, perDirective * 1e3);
    std::printf("baseline: load + unload libprobr.so + one loopback connection: %.3f ms\n",
                baseline * 1e3);
    std::printf("ratio (directive / baseline): %.1f\n", perDirective / baseline);
    return 0;
}
