// SPDX-License-Identifier: Apache-2.0
// drivercheck run as a packager runs it: against the stand-in driver root,
// against roots, PPDs and command files broken one fault at a time, and
// without JBIG-KIT. Each fault must be named in the output, the first one
// on the last line, and the exit status must say whether every program
// could use what it was given.
#include "files.h"
#include "helper_server.h"
#include "process.h"
#include "temp_dir.h"
#include "test_support.h"

#include <cups/file.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Carries the result of one drivercheck run from runCheck, which starts the program and fills it
// in, to the expectations. Tests prepare their input in a temporary folder, run the program on it,
// then compare the status, parts of the standard output and the last line. The texts are held by
// value, so a later run in the same folder does not change an earlier result.
struct CheckRun {
    int status = -1;
    std::string out;
    std::string err;

    // Trailing newlines are skipped first. For the four characters a, newline, b, newline, end is
    // 2 and start is 1, so one character is taken from position 2. Output that is empty or holds
    // only newlines gives an empty string.
    std::string lastLine() const {
        const size_t end = out.find_last_not_of('\n');
        if (end == std::string::npos) {
            return "";
        }
        const size_t start = out.rfind('\n', end);
        // When the output is a single line, start is npos, the largest size_t, and end - start
        // wraps round to end + 1. For "abc" and a newline, end is 2 and the length comes to 3,
        // which is the whole line.
        return out.substr(start == std::string::npos ? 0 : start + 1, end - start);
    }
};

// Puts the program name in front of args, since argv[0] is not an option, and reads the two
// streams back from check.out and check.err. The names are the same for each run, so runs that
// share a dir must follow one another and not overlap.
CheckRun runCheck(const phtest::TempDir& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"drivercheck"};
    argv.insert(argv.end(), args.begin(), args.end());
    const phtest::ProcessResult result =
        phtest::runProgram({.argv = argv,
                            .environment = ph::environmentWith(env),
                            .builtHere = true,
                            .program = PH_DRIVERCHECK_PATH},
                           dir.file("check"), 30s);
    return {result.exitStatus, phtest::readFile(dir.file("check.out")),
            phtest::readFile(dir.file("check.err"))};
}

// Uses EXPECT throughout, so one call reports the wrong status, each missing fragment and a wrong
// last line together. The fragments may stand in any order and are sought in standard output only;
// standard error is shown just to explain a wrong status.
void expectFindings(const CheckRun& run, int status, const std::vector<std::string>& fragments,
                    const std::string& verdict) {
    EXPECT_EQ(run.status, status) << run.out << run.err;
    for (const std::string& fragment : fragments) {
        EXPECT_NE(run.out.find(fragment), std::string::npos)
            << "missing \"" << fragment << "\" in:\n"
            << run.out;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. A verdict may
    // therefore stop before a part that varies, such as a path or the loader's message, but
    // "drivercheck: OK" also accepts "drivercheck: OK, with 1 warning".
    EXPECT_EQ(run.lastLine().rfind(verdict, 0), 0U) << "last line: " << run.lastLine();
}

// A case's file in dir; an empty text leaves it unmade, for the cases of a
// file that is not there.
std::string caseFile(const phtest::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    if (!text.empty()) {
        phtest::writeFile(path, text);
    }
    return path;
}

// The text with its first `mark` ("{root}", "{file}") standing for a path
// the case only learns when it runs.
std::string withPath(std::string text, const std::string& mark, const std::string& path) {
    if (const size_t at = text.find(mark); at != std::string::npos) {
        text.replace(at, mark.size(), path);
    }
    return text;
}

// These paths serve both as link targets in makeRoot and as text expected in the output. The file
// names have to stay equal to those makeRoot gives its links.
const std::string kStandinXml = std::string(PH_DRIVER_ROOT) + "/Bidi/libovpd_utilr.so";
const std::string kStandinComm = std::string(PH_DRIVER_ROOT) + "/Libs/libPortwardr.so";
const std::string kStandinInfo = std::string(PH_DRIVER_ROOT) + "/Libs/libprobr.so";
const std::string kFixtureRoots = PH_FIXTURE_ROOTS;

// A driver root in dir whose three libraries are links to the given files;
// an empty file leaves that library out.
std::string makeRoot(const phtest::TempDir& dir, const std::string& name, const std::string& xml,
                     const std::string& comm, const std::string& info) {
    // The name becomes a folder below dir, so one name can be used once per dir: a second call
    // would find the links already there, and create_symlink throws in that case.
    const std::string root = dir.file(name);
    fs::create_directories(root + "/Bidi");
    fs::create_directories(root + "/Libs");
    const std::pair<std::string, std::string> links[] = {{xml, "/Bidi/libovpd_utilr.so"},
                                                         {comm, "/Libs/libPortwardr.so"},
                                                         {info, "/Libs/libprobr.so"}};
    for (const auto& [target, place] : links) {
        if (!target.empty()) {
            // The link stores the target as written and nothing checks it, so a target may be a
            // folder or a library that cannot load, which is how some cases below get their fault.
            // A relative target would be resolved from the link's own folder, so targets should be
            // absolute.
            fs::create_symlink(target, root + place);
        }
    }
    return root;
}

TEST(DriverCheck, StandinDriverRootIsAllGood) {
    phtest::TempDir dir;
    // In short, a count per group: a library of 31 names is one line.
    const CheckRun run = runCheck(dir, {"--root", PH_DRIVER_ROOT});
    expectFindings(run, 0,
                   {"libovpd_utilr.so (procwrap): " + kStandinXml +
                        " found; loaded; required: all 31 present; optional: none\n",
                    "libPortwardr.so (procwrap): " + kStandinComm +
                        " found; loaded; required: 1 present; optional: 1 present\n",
                    "libprobr.so (commandfilter): " + kStandinInfo +
                        " found; loaded; required: all 21 present; optional: all 3 present\n",
                    "JBIG-KIT (jbigenc): libjbig.so"},
                   "drivercheck: OK");
    // The fragments above only prove what is present; this proves that no library or file was
    // turned down along the way.
    EXPECT_EQ(run.out.find("refused"), std::string::npos) << run.out;

    // With --verbose the names replace the counts. The fragments pin the first required name and
    // the end of the lists rather than all 31 names.
    const CheckRun verbose = runCheck(dir, {"--root", PH_DRIVER_ROOT, "--verbose"});
    expectFindings(verbose, 0,
                   {"libovpd_utilr.so (procwrap): " + kStandinXml +
                        " found; loaded; required: ovxmlwrapCleanup present",
                    "ovxmlwrapGet_Destroy present; optional: none",
                    "libPortwardr.so (procwrap): " + kStandinComm +
                        " found; loaded; required: sendXmlData present; optional: "
                        "selectSendFunctionFromPdlType present",
                    "Info_SendXmlData present; optional: Info_Duplex_CheckUserManagement present"},
                   "drivercheck: OK");
}

// One root to build and what drivercheck must say about it. xml, comm and info are the link
// targets handed to makeRoot, and name also becomes the folder's name, so it must be usable as a
// file name.
struct RootCase {
    const char* name;
    std::string xml, comm, info;
    int status;
    std::vector<std::string> findings;
    std::string verdict; // {root} stands for the root made for the case
};

TEST(DriverCheck, BrokenRootsAreNamed) {
    const RootCase cases[] = {
        {"missing-library",
         kStandinXml,
         kStandinComm,
         "",
         1,
         {"/Libs/libprobr.so not found (No such file or directory)"},
         "drivercheck: FAILED: libprobr.so (commandfilter) not found at "},
        // A folder in the library's place is named the same in the detail
        // and in the verdict.
        {"folder-in-its-place",
         kStandinXml,
         kStandinComm,
         PH_DRIVER_ROOT,
         1,
         {"/Libs/libprobr.so is not a regular file\n"},
         "drivercheck: FAILED: libprobr.so (commandfilter): {root}/Libs/libprobr.so is not a "
         "regular file"},
        // The loader's own words, not a guess of ours.
        {"unloadable",
         PH_UNLOADABLE_PATH,
         kStandinComm,
         kStandinInfo,
         1,
         {"libovpd_utilr.so (procwrap): ", "found; not loaded: ",
          "undefined symbol: ph_fixture_symbol_nobody_defines"},
         "drivercheck: FAILED: libovpd_utilr.so (procwrap) does not load: "},
        // Refused for a name the filter never calls.
        // Only what is missing is named.
        {"missing-required",
         kStandinXml,
         kStandinComm,
         kFixtureRoots + "/probr-no-save-pref/Libs/libprobr.so",
         1,
         {"required: 20 of 21 present, MISSING: Info_SavePreferencePrintSettings; optional: all 3 "
          "present\n"},
         "drivercheck: FAILED: libprobr.so (commandfilter) lacks the entry point "
         "Info_SavePreferencePrintSettings"},
        {"optional-absent",
         kStandinXml,
         kFixtureRoots + "/nopdl/Libs/libPortwardr.so",
         kFixtureRoots + "/probr-first21/Libs/libprobr.so",
         0,
         {"required: 1 present; optional: 0 of 1 present, absent: selectSendFunctionFromPdlType",
          "required: all 21 present; optional: 0 of 3 present, absent: "
          "Info_Duplex_CheckUserManagement, Info_Duplex_CheckUserManagementAndWriteCache, "
          "Info_GetCheckUserManagementResultFromCache\n"},
         "drivercheck: OK"},
        // Every library is still looked at; the first fault is the verdict.
        {"two-faults",
         "",
         PH_UNLOADABLE_PATH,
         kStandinInfo,
         1,
         {"/Bidi/libovpd_utilr.so not found",
          "libPortwardr.so (procwrap): ", "found; not loaded: ", "libprobr.so (commandfilter): "},
         "drivercheck: FAILED: libovpd_utilr.so (procwrap) not found at "},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        phtest::TempDir dir;
        const std::string root = makeRoot(dir, c.name, c.xml, c.comm, c.info);
        expectFindings(runCheck(dir, {"--root", root}), c.status, c.findings,
                       withPath(c.verdict, "{root}", root));
    }
}

// Newline is the one control character let through, because the report itself consists of lines. A
// tab, escape, bell or delete makes this true.
bool holdsControlBytes(const std::string& text) {
    for (const char character : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as below 0x20.
        // The cast makes it 195, so text outside ASCII is not taken for control bytes.
        const auto byte = static_cast<unsigned char>(character);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

TEST(DriverCheck, OutsideTextCannotReachTheTerminalRaw) {
    phtest::TempDir dir;
    // All three libraries are left out, so drivercheck has to print the path it looked for, and
    // with it the folder name that holds an escape and a bell.
    const std::string root = makeRoot(dir, "root\x1b]0;owned\x07", "", "", "");
    const CheckRun rootRun = runCheck(dir, {"--root", root});
    EXPECT_FALSE(holdsControlBytes(rootRun.out)) << rootRun.out;
    // The bytes must appear as visible escapes, not vanish: a reader can still tell which folder
    // is meant. The doubled backslash stands for one backslash in the output.
    EXPECT_NE(rootRun.out.find("root\\x1b]0;owned\\x07/Bidi"), std::string::npos) << rootRun.out;

    const std::string commands = dir.file("commands");
    // The same check for text from inside a file: the escape and bell sit in the initText field,
    // which drivercheck quotes back. The status is not compared here, as only the printed form
    // matters.
    phtest::writeFile(commands, "SendXmlData.1.5.\x1b[2J\x07.70000\nhello\n");
    const CheckRun fileRun = runCheck(dir, {"--command-file", commands});
    EXPECT_FALSE(holdsControlBytes(fileRun.out)) << fileRun.out;
    EXPECT_NE(fileRun.out.find("initText \"\\x1b[2J\\x07\""), std::string::npos) << fileRun.out;
}

// An empty text means that the path is passed but nothing exists there, which differs from a PPD
// that lacks the keyword.
struct PpdCase {
    const char* name;
    std::string text; // empty: no PPD file at all
    int status;
    std::vector<std::string> findings;
    std::string verdict;
};

TEST(DriverCheck, PpdDriverRootAsTheFilterReadsIt) {
    const std::string header = "*PPD-Adobe: \"4.3\"\n*ModelName: \"Test\"\n";
    const PpdCase cases[] = {
        {"names-the-standin-root",
         header + "*OVDriverRootPath: \"" + PH_DRIVER_ROOT + "\"\n",
         0,
         {"OVDriverRootPath " + std::string(PH_DRIVER_ROOT),
          "libprobr.so (commandfilter): " + kStandinInfo + " found; loaded"},
         "drivercheck: OK"},
        {"no-keyword", header, 1, {": no OVDriverRootPath line"}, "drivercheck: FAILED: PPD "},
        {"empty-value",
         header + "*OVDriverRootPath: \"\"\n*OVDriverRootPath: \"/later/lines/do/not/count\"\n",
         1,
         {"the first OVDriverRootPath line has an empty value"},
         "drivercheck: FAILED: PPD "},
        {"missing-file",
         "",
         1,
         {": cannot be read (No such file or directory)"},
         "drivercheck: FAILED: PPD "},
        // The filter loads one library under the root, and the verdict
        // names that one.
        {"names-a-broken-root",
         header + "*OVDriverRootPath: \"/nonexistent driver root\"\n",
         1,
         {"OVDriverRootPath /nonexistent driver root",
          "/nonexistent driver root/Libs/libprobr.so not found"},
         "drivercheck: FAILED: libprobr.so (commandfilter) not found at /nonexistent driver "
         "root/Libs/libprobr.so"},
    };
    for (const PpdCase& c : cases) {
        SCOPED_TRACE(c.name);
        phtest::TempDir dir;
        const std::string ppd = caseFile(dir, "queue.ppd", c.text);
        const CheckRun run = runCheck(dir, {"--ppd", ppd});
        expectFindings(run, c.status, c.findings, c.verdict);
        // procwrap's libraries come from its client, not from the PPD.
        EXPECT_EQ(run.out.find("(procwrap)"), std::string::npos) << run.out;
    }
}

// Pairs the bytes of a command file with the report expected for them. An empty text creates no
// file, so a case for an existing file of zero bytes cannot be written this way.
struct CommandCase {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> findings;
    // after "drivercheck: FAILED: command file <file> "; a verdict of its
    // own for a file the filter accepts
    std::string verdict;
};

// A gzip member of the text, its trailer's CRC-32 spoilt.
std::string gzipWithWrongCrc(const std::string& text) {
    cftest::GzipMember member = cftest::gzipMember({text});
    member.trailer[0] = static_cast<char>(member.trailer[0] ^ 0x01);
    return member.bytes();
}

// A gzip member of the pieces, cut right after the first.
std::string gzipCutAfter(const std::vector<std::string>& pieces) {
    const cftest::GzipMember member = cftest::gzipMember(pieces);
    return member.header + member.deflated.substr(0, member.pieceEnds[0]);
}

TEST(DriverCheck, CommandFileAsTheFilterReadsIt) {
    const std::string longInit(1100, 'x');
    const CommandCase cases[] = {
        {"good",
         "SendXmlData.1.5.abc.5000\nhello\nReportLevels\n# comment\n"
         "SendXmlData 2.3.def.5001\nxyz",
         0,
         {"line 1: SendXmlData xmlOption \"1\" xmlLength \"5\" initText \"abc\" replyPort \"5000\"",
          "line 1: payload offset 25 length 5", "line 3: \"ReportLevels\" is ReportLevels",
          "line 5: SendXmlData xmlOption \"2\" xmlLength \"3\" initText \"def\" replyPort \"5001\"",
          "line 5: payload offset 79 length 3", ": 3 directives"},
         ""},
        // Payload bytes are never read as directives, and the line numbers
        // after a payload are those of the file.
        {"directive-words-inside-a-payload",
         "SendXmlData.1.19.a.5000\nReportLevels\nhello\nReportLevels\n",
         0,
         {"line 1: payload offset 24 length 19", "line 4: \"ReportLevels\" is ReportLevels",
          ": 2 directives"},
         ""},
        {"length-not-a-number",
         "SendXmlData.1.abc.x.5000\n<a/>\n",
         1,
         {"line 1: no payload taken; the lines after it are read as directives",
          "line 2: \"<a/>\" is unknown: it names no keyword (the filter skips it)"},
         "line 1: xmlLength \"abc\" is not a number; the filter reads 0"},
        {"length-not-above-zero",
         "SendXmlData.1.0.x.5000\n",
         1,
         {"line 1: no payload taken"},
         "line 1: xmlLength 0 is not above 0"},
        {"payload-past-the-end",
         "SendXmlData.1.100.x.5000\nshort\n",
         1,
         {"line 1: payload offset 25 length 100"},
         "line 1: payload runs past the end of the file (6 of 100 bytes there)"},
        {"line-too-long",
         "SendXmlData.1.5." + longInit + ".5000\nhello\nReportLevels\n",
         1,
         {"length 5", "line 3: \"ReportLevels\" is ReportLevels"},
         "line 1: directive line longer than 1023 characters; the filter refuses it"},
        // Cut after a length field of 0: no payload, and the next line is a
        // directive, as the filter reads it.
        {"line-too-long-with-length-zero",
         "SendXmlData.1.0." + longInit + ".5000\nReportLevels\n",
         1,
         {"line 1: no payload taken; the lines after it are read as directives",
          "line 2: \"ReportLevels\" is ReportLevels"},
         "line 1: directive line longer than 1023 characters; the filter refuses it"},
        {"port-out-of-range",
         "SendXmlData.1.5.x.70000\nhello",
         1,
         {"line 1: payload offset 24 length 5"},
         "line 1: replyPort \"70000\" is out of range 1024-65535"},
        // The filter keeps the low 32 bits of a number: a warning, and the
        // value it uses.
        {"numbers-past-32-bits",
         "SendXmlData.1.4294967301.x.4294972592\nhello\n",
         0,
         {"warning: command file {file} line 1: xmlLength \"4294967301\" does not fit in 32 "
          "bits; the filter keeps the low 32 bits: 5\n",
          "warning: command file {file} line 1: replyPort \"4294972592\" does not fit in 32 "
          "bits; the filter keeps the low 32 bits: 5296\n",
          "line 1: payload offset 38 length 5\n"},
         "drivercheck: OK, with 2 warnings"},
        {"port-wraps-out-of-range",
         "SendXmlData.1.5.x.4294967297\nhello",
         1,
         {"the filter keeps the low 32 bits: 1\n"},
         "line 1: replyPort \"4294967297\" reads as 1, out of range 1024-65535"},
        {"number-with-a-tail",
         "SendXmlData.1.5abc.x.5000\nhello",
         0,
         {"xmlLength \"5abc\": the filter reads the number it starts with and ignores the rest",
          "line 1: payload offset 26 length 5\n"},
         "drivercheck: OK, with 1 warning"},
        // Lines the filter skips without a word: a line of no keyword is
        // named as such, and two of them are mistakes.
        {"misspelt-keyword",
         "SendXmlDta.1.7.init.5555\n<ping/>\n",
         1,
         {"line 2: \"<ping/>\" is unknown: it names no keyword (the filter skips it)"},
         "line 1: \"SendXmlDta.1.7.init.5555\" looks like a misspelt SendXmlData"},
        {"keyword-in-another-case",
         "sendxmldata.1.7.init.5555\n<ping/>\n",
         1,
         {},
         "line 1: \"sendxmldata.1.7.init.5555\" looks like a misspelt SendXmlData"},
        {"keyword-in-the-fields",
         "SendXmlData.1.7.CheckManagement.5555\n<ping/>\n",
         1,
         {},
         "line 1: \"SendXmlData.1.7.CheckManagement.5555\" holds SendXmlData, but the filter takes "
         "it for CheckManagement, skips it and reads its payload as directives"},
        {"length-short",
         "SendXmlData.1.5.init.5555\n<ping/>\nReportLevels\n",
         1,
         {"line 2: \"/>\" is unknown: it names no keyword"},
         "line 2: \"/>\" right after the payload of line 1 is no directive: xmlLength 5 is "
         "likely 2 bytes short (a line ends 2 bytes after the payload)"},
        {"length-long",
         "SendXmlData.1.9.a.5555\n<ping/>\nSendXmlData.1.7.b.5555\n<ping/>\n",
         1,
         {},
         "line 3: \"endXmlData.1.7.b.5555\" right after the payload of line 1 is no directive: "
         "xmlLength 9 is likely 1 byte too long: the payload took the start of \"SendXmlData\""},
        // What the filter accepts: a directive on the payload's last line,
        // a line end after a payload, and a line of no keyword elsewhere.
        {"directive-after-its-payload-on-one-line",
         "SendXmlData.1.5.a.5000\nhelloSendXmlData.1.3.b.5001\nxyz\n\nNoKeywordHere\n",
         0,
         {"line 2: SendXmlData xmlOption \"1\" xmlLength \"3\" initText \"b\" replyPort "
          "\"5001\"",
          "line 5: \"NoKeywordHere\" is unknown: it names no keyword (the filter skips it)"},
         "drivercheck: OK"},
        {"privileged-port",
         "SendXmlData.1.5.x.631\nhello",
         1,
         {"line 1: payload offset 22 length 5"},
         "line 1: replyPort \"631\" is out of range 1024-65535"},
        {"port-absent", "SendXmlData.1.5.x\nhello", 1, {}, "line 1: replyPort (absent)"},
        // A damaged compressed file: what comes before the damage is read,
        // then the damage is a refusal of its own.
        {"compressed-wrong-crc",
         gzipWithWrongCrc("SendXmlData.1.5.abc.5000\nhello\nReportLevels\n"),
         1,
         {"line 1: payload offset 25 length 5", "line 3: \"ReportLevels\" is ReportLevels",
          ": 2 directives"},
         "is damaged: a member's CRC-32 does not match its expanded bytes, found after 44 bytes "
         "(counted after expansion); the filter ends with 255 after carrying out the directives "
         "before the damage"},
        {"compressed-cut-in-a-payload",
         gzipCutAfter({"SendXmlData.1.5.abc.5000\nhel", "lo\nReportLevels\n"}),
         1,
         {"refused: command file {file} is damaged: the compressed data is cut short, found after "
          "28 bytes (counted after expansion); the filter ends with 255 after carrying out the "
          "directives before the damage\n"},
         "line 1: payload runs into the damage of the command file (3 of 5 bytes there)"},
        {"missing-file", "", 1, {"cannot be opened (No such file or directory)"}, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        phtest::TempDir dir;
        const std::string path = caseFile(dir, "commands", c.text);
        const std::string verdict = c.status == 0
                                        ? (c.verdict.empty() ? "drivercheck: OK" : c.verdict)
                                        : "drivercheck: FAILED: command file " + path +
                                              (c.verdict.empty() ? "" : " " + c.verdict);
        std::vector<std::string> findings;
        for (const std::string& finding : c.findings) {
            findings.push_back(withPath(finding, "{file}", path));
        }
        const CheckRun run = runCheck(dir, {"--command-file", path});
        expectFindings(run, c.status, findings, verdict);
        if (c.status == 0) {
            EXPECT_EQ(run.lastLine(), verdict) << "a warning the case does not expect";
        }
    }
}

// The filter reads at most 64 MiB of a command file, counted after
// expansion: a small gzip file that expands past that ends it with 255.
TEST(DriverCheck, CommandFilePastTheBound) {
    phtest::TempDir dir;
    const std::string path = dir.file("commands.gz");
    // Each quarter is a 30-byte directive line and a payload of 16777216 bytes. Four payloads
    // alone make up the 67108864 bytes of the bound, so the four directive lines push the end of
    // the last payload 120 bytes past it: 16777216 - 120 leaves the 16777096 bytes in the verdict.
    // No newline follows a payload, so the next directive begins directly after it.
    const std::string quarter = "SendXmlData.1.16777216.x.5000\n" + std::string(16777216, 'a');
    const std::string text = quarter + quarter + quarter + quarter + "ReportLevels\n";
    // The digit in the mode turns on gzip compression at level 1, the fastest. The run of equal
    // bytes shrinks to a small file, so a limit on the size on disk would not be reached.
    cups_file_t* out = cupsFileOpen(path.c_str(), "w1");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cupsFileWrite(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing writes out what is still buffered and ends the gzip stream, so it must succeed
    // before drivercheck opens the file.
    ASSERT_EQ(cupsFileClose(out), 0);
    const CheckRun run = runCheck(dir, {"--command-file", path});
    expectFindings(run, 1,
                   {"line 1: payload offset 30 length 16777216\n", ": 4 directives\n",
                    "refused: command file " + path +
                        " goes on past 67108864 bytes (counted after expansion when compressed)"},
                   "drivercheck: FAILED: command file " + path +
                       " line 4: payload runs past the bound of the command file (16777096 of "
                       "16777216 bytes there)");
    // The text ends with a ReportLevels line beyond the bound. If it showed up in the output,
    // drivercheck would be reporting directives that the filter does not reach.
    EXPECT_EQ(run.out.find("ReportLevels"), std::string::npos) << "read past the bound";
}

// The interposer of jbigenc's tests hides every name jbigenc tries, as a
// system without JBIG-KIT would.
TEST(DriverCheck, MissingJbigKitNamesItsPackage) {
    phtest::TempDir dir;
    // The options already set for the sanitizer are put in front of the added one, so they stay in
    // force for the child. getenv gives null when the variable is unset, and a null pointer must
    // not be joined to a string.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A preloaded library comes ahead of the AddressSanitizer runtime, which by default stops a
    // program when it is not first in the list; verify_asan_link_order=0 turns that check off. The
    // hidden names must match the ones in the finding below, since one name left visible could
    // still load.
    const CheckRun run =
        runCheck(dir, {},
                 {std::string("LD_PRELOAD=") + PH_DLOPEN_HIDE_PATH,
                  "PH_DLOPEN_HIDE=libjbig.so:libjbig.so.2.1:libjbig.so.2.0:libjbig.so.0",
                  std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0"});
    expectFindings(run, 1,
                   {"JBIG-KIT (jbigenc): none of libjbig.so, libjbig.so.2.1, libjbig.so.2.0, "
                    "libjbig.so.0 loads",
                    "the Debian package libjbig0 brings it"},
                   "drivercheck: FAILED: JBIG-KIT (jbigenc) not found; install the Debian "
                   "package libjbig0");

    // The same call without the interposer must succeed, which shows that the failure above came
    // from the hiding and not from the machine. It also means that this test needs JBIG-KIT
    // installed.
    const CheckRun found = runCheck(dir, {});
    expectFindings(found, 0, {"JBIG-KIT (jbigenc): libjbig.so", " loaded from /"},
                   "drivercheck: OK");
}

// Without a scheduler the look-up finds no queue; the check says that no
// scheduler answered, and where it asked.
TEST(DriverCheck, NoSchedulerAnswering) {
    phtest::TempDir dir;
    // This relies on nothing listening on port 1 of the loopback address, so that the connection
    // is refused.
    const CheckRun run = runCheck(dir, {"--queue", "phqueue"}, {"CUPS_SERVER=127.0.0.1:1"});
    expectFindings(run, 1,
                   {"queue phqueue: no scheduler answered at 127.0.0.1:1 (from CUPS_SERVER)\n"},
                   "drivercheck: FAILED: queue phqueue: no scheduler answered at 127.0.0.1:1 "
                   "(from CUPS_SERVER); procwrap sends without a device URI");
    // "not a destination" is the answer for a scheduler that replied but lacks the queue. Printing
    // it here would send the reader to look for a wrong queue name.
    EXPECT_EQ(run.out.find("not a destination"), std::string::npos) << run.out;
}

// A scheduler that demands a password, for the first question or the
// second: the check names the demand and the question, and asks nobody.
TEST(DriverCheck, SchedulerThatWantsAPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"password", "CUPS-Get-Printers (the list of destinations)"},
        {"password-lookup", "CUPS-Get-Printers (the queue's device URI)"},
    };
    for (const auto& [order, question] : cases) {
        phtest::TempDir dir;
        phtest::HelperServer scheduler(
            PH_IPP_RESPONDER,
            {"--printer", "phqueue", "--device-uri", "devsim://127.0.0.1:9/", "--order", order},
            dir.file("responder.port"));
        ASSERT_NE(scheduler.port(), 0) << scheduler.error();
        const std::string at = "the scheduler at " + scheduler.address() + " (from CUPS_SERVER)";
        const CheckRun run =
            runCheck(dir, {"--queue", "phqueue"}, {"CUPS_SERVER=" + scheduler.address()});
        expectFindings(run, 1,
                       {"queue phqueue: " + at + " wants authentication for " + question +
                        "; no program here gives a password\n"},
                       "drivercheck: FAILED: queue phqueue: " + at +
                           " wants authentication; procwrap sends without a device URI");
    }
}

// args must hold at least one entry, because the first one labels the case in a failure message.
struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string message; // the first line on standard error
};

// Bad usage ends with 2, apart from the 1 of a failed check, so a calling script can tell the two
// apart. For --bogus=1 the message names the option without its value.
TEST(DriverCheck, Usage) {
    const UsageCase cases[] = {
        {{"--help"}, 0, ""},
        {{"--bogus"}, 2, "drivercheck: unknown option --bogus"},
        {{"--bogus=1"}, 2, "drivercheck: unknown option --bogus"},
        {{"-x"}, 2, "drivercheck: unknown option -x"},
        {{"stray"}, 2, "drivercheck: unexpected argument \"stray\""},
        {{"--root"}, 2, "drivercheck: --root needs a value"},
        {{"--root", "a", "--root", "b"}, 2, "drivercheck: --root is given twice"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.front());
        phtest::TempDir dir;
        const CheckRun run = runCheck(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        // Help that was asked for goes to standard output and has no error message, so the checks
        // on standard error below do not apply to it.
        if (c.status == 0) {
            EXPECT_EQ(run.out.rfind("usage: drivercheck ", 0), 0U) << run.out;
            continue;
        }
        // The usage text must start on the line right after the message, with nothing printed
        // ahead of either.
        EXPECT_EQ(run.err.rfind(c.message + "\nusage: drivercheck ", 0), 0U) << run.err;
        EXPECT_EQ(run.out, "") << "bad usage checks nothing";
    }
}

} // namespace
