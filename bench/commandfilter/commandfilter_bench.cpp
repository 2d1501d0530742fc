// Throughput of commandfilter: directives per second for a command file of
// many SendXmlData directives answered by the simulated printer to a prompt
// replyclient, set beside the bare cost of what every directive must do
// anyway (load and unload the printer-information library, one loopback
// connection), measured in the same run. Prints the ratio of the two.
//
// Usage: commandfilter_bench [DIRECTIVES]   (default 300)
#include "child_signals.h"
#include "info_context.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::string& outputPath) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args;
    std::vector<char*> envp;
    std::vector<std::string> argCopy = argv;
    for (std::string& text : argCopy) {
        args.push_back(text.data());
    }
    args.push_back(nullptr);
    for (std::string& text : env) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const std::string program = argv[0] == "phqueue" ? PH_COMMANDFILTER_PATH : argv[0];
    if (posix_spawn(&pid, program.c_str(), &actions, ph::DefaultSignals().get(), args.data(),
                    envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForPortFile(const std::string& path) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const int port = std::atoi(readFile(path).c_str());
        if (port > 0) {
            return port;
        }
        std::this_thread::sleep_for(2ms);
    }
    return 0;
}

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
    char folderTemplate[] = "/tmp/commandfilter-bench-XXXXXX";
    const std::string dir = mkdtemp(folderTemplate) != nullptr ? folderTemplate : "";
    if (dir.empty()) {
        return 1;
    }
    const pid_t device = spawn({PH_DEVICESIM_PATH, "--port", "0", "--port-file",
                                dir + "/devsim.port", "--log", "/dev/null"},
                               {}, dir + "/devsim.out");
    const int devicePort = waitForPortFile(dir + "/devsim.port");
    const pid_t client = spawn({PH_REPLYCLIENT_PATH, "--port-file", dir + "/client.port",
                                "--connections", std::to_string(directives), "--save-dir", dir},
                               {}, dir + "/client.out");
    const int clientPort = waitForPortFile(dir + "/client.port");
    if (device <= 0 || client <= 0 || devicePort <= 0 || clientPort <= 0) {
        std::fprintf(stderr, "commandfilter_bench: helpers did not start\n");
        return 1;
    }

    std::ofstream(dir + "/queue.ppd")
        << "*PPD-Adobe: \"4.3\"\n*OVDriverRootPath: \"" << PH_DRIVER_ROOT << "\"\n";
    const std::string payload = "<request><item key=\"levels\"/><item key=\"tray\"/></request>";
    {
        std::ofstream commands(dir + "/commands");
        for (int index = 0; index < directives; ++index) {
            commands << "SendXmlData.1." << payload.size() << ".bench." << clientPort << "\n"
                     << payload;
        }
    }

    const auto start = Clock::now();
    const pid_t filter = spawn({"phqueue", "1", "bench", "bench", "1", "", dir + "/commands"},
                               {"PPD=" + dir + "/queue.ppd",
                                "DEVICE_URI=usb://127.0.0.1:" + std::to_string(devicePort) + "/"},
                               dir + "/filter.out");
    const int filterStatus = waitExit(filter);
    const double filterSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int clientStatus = waitExit(client);
    kill(device, SIGTERM);
    waitExit(device);

    const double baseline =
        baselineSeconds(std::string(PH_DRIVER_ROOT) + "/Libs/libprobr.so", directives);
    std::system(("rm -rf '" + dir + "'").c_str());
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
