// SPDX-License-Identifier: Apache-2.0
// emulatedLaunch: how to start a program this build made. Natively that is
// the program itself. A cross build whose tests run under user-mode
// emulation has no kernel support for the target's binaries, so a test or
// tool that starts one of them must start the emulator in front of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ph {

#ifdef PH_TEST_EMULATOR_WORDS
inline constexpr bool kUnderEmulation = true;
#else
inline constexpr bool kUnderEmulation = false;
#endif

struct Launch {
    std::string path;              // what to hand to exec
    std::vector<std::string> argv; // the argument vector, argv[0] included
};

// argv is what the program itself is to see, argv[0] included; under the
// emulator it still sees exactly that. When environment is given, the
// dynamic loader's variables (LD_*) are moved out of it into the emulator's
// arguments: left in place they would steer the emulator's own loader, which
// warns about every library of the wrong architecture, instead of the
// program's. The emulator splits those values at commas.
inline Launch emulatedLaunch(std::string program, std::vector<std::string> argv,
                             std::vector<std::string>* environment = nullptr) {
#ifdef PH_TEST_EMULATOR_WORDS
    std::vector<std::string> words PH_TEST_EMULATOR_WORDS;
    Launch launch{words.front(), words};
    if (environment != nullptr) {
        std::vector<std::string> kept;
        for (std::string& entry : *environment) {
            if (entry.starts_with("LD_")) {
                launch.argv.insert(launch.argv.end(), {"-E", std::move(entry)});
            } else {
                kept.push_back(std::move(entry));
            }
        }
        *environment = std::move(kept);
    }
    if (!argv.empty()) {
        launch.argv.insert(launch.argv.end(), {"-0", argv.front()});
        argv.erase(argv.begin());
    }
    launch.argv.push_back(std::move(program));
    launch.argv.insert(launch.argv.end(), std::make_move_iterator(argv.begin()),
                       std::make_move_iterator(argv.end()));
    return launch;
#else
    (void)environment;
    return Launch{std::move(program), std::move(argv)};
#endif
}

// The common case: argv[0] is the program's path.
inline Launch emulatedLaunch(std::vector<std::string> argv,
                             std::vector<std::string>* environment = nullptr) {
    std::string program = argv.empty() ? std::string() : argv.front();
    return emulatedLaunch(std::move(program), std::move(argv), environment);
}

} // namespace ph
