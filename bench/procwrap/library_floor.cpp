// SPDX-License-Identifier: Apache-2.0
// The far end of procwrap_bench's floor: everything a conversation costs
// but the worker's own code. It is started exactly like the worker
// (--cmd_fd=N --res_fd=M), maps what the worker maps (it links the same
// libraries) and moves the same bytes over the same pipes, and for each
// request it makes the driver libraries' calls the worker makes for it, in
// the same order and with the same arguments, through the same tables and
// loader: CMD_WRITER_NEW loads both libraries (at the first use) and makes
// a writer, CMD_WRITER_SET adds the item, CMD_WRITER_FINISH serialises the
// request, CMD_EXCHANGE sends it through the device library under a mutex
// and reads the reply into a reader, CMD_READER_GET asks the reader for the
// item and frees what it delivers, CMD_RELEASE frees everything and unloads
// at the last use. What it leaves out is the worker itself: decoding the
// request's fields, dispatch, the state's checks, building the reply frame.
//
// What each request asks for is not decoded from the request: the
// benchmark writes it beside the script (PH_FLOOR_ACTIONS, one line per
// request, tab-separated, values in hex), and the floor reads it once at its
// start. The request is read whole and answered with the reply frame the
// worker gave to it (PH_FLOOR_REPLIES, frames back to back); both are taken
// in turn and from the start again after the last. A line that starts with
// "prelude" is the action for a CMD_WRITER_NEW sent between scripts (the
// benchmark's untimed fresh writer), answered with the prelude's reply, the
// first frame of the file.
//
// Actions:
//   new ROOT | set OP INDEX KEY TYPE VALUEHEX | finish
//   exchange PRINTER URI VALUE1 TEXT1 TEXT2 VALUE2 | get OP INDEX KEY TYPE | release
// An empty KEY or TYPE stands for an absent one.
//
// Request: int16 commandId, int16 payloadLength, payload.
// Reply:   int16 commandId, int16 result, int16 payloadLength, payload.
// All little-endian. End of file between requests is the clean end.
#include "full_io.h"
#include "library_tables.h"
#include "procwrap_client.h"

#include <cups/cups.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
namespace cmd = procwrap_client;

constexpr std::size_t kRequestHeader = 4;
constexpr std::size_t kReplyHeader = 6;
constexpr std::size_t kMaxPayload = 32767;

int16_t le16(const unsigned char* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

std::optional<int> fdOption(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, name.size()) == name) {
            char* end = nullptr;
            const long value = std::strtol(argv[i] + name.size(), &end, 10);
            if (end != argv[i] + name.size() && *end == '\0' && value >= 0 && value < 65536) {
                return static_cast<int>(value);
            }
        }
    }
    return std::nullopt;
}

// The recorded reply frames, each checked to be whole.
std::optional<std::vector<Bytes>> loadReplies(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at < all.size()) {
        if (all.size() - at < kReplyHeader) {
            return std::nullopt;
        }
        const int16_t length = le16(all.data() + at + 4);
        const std::size_t size = kReplyHeader + static_cast<std::size_t>(length < 0 ? 0 : length);
        if (length < 0 || all.size() - at < size) {
            return std::nullopt;
        }
        frames.emplace_back(all.begin() + static_cast<long>(at),
                            all.begin() + static_cast<long>(at + size));
        at += size;
    }
    if (frames.empty()) {
        return std::nullopt;
    }
    return frames;
}

// ---- actions -------------------------------------------------------------

enum class Kind { New, Set, Finish, Exchange, Get, Release };

struct Action {
    Kind kind = Kind::Finish;
    int32_t op = 0;
    int32_t index = 0;
    std::optional<std::string> key;
    std::optional<std::string> type;
    Bytes value;
    std::string text; // the value as a terminated text, for the text items
    std::string root;
    std::string printer;
    std::string uri;
    std::string text1;
    std::string text2;
    int32_t value1 = 0;
    int32_t value2 = 0;

    const char* keyOrNull() const { return key ? key->c_str() : nullptr; }
    const char* typeOrNull() const { return type ? type->c_str() : nullptr; }
    // A number item's value: its first 8 bytes, little-endian.
    uint64_t bits() const {
        uint64_t bits = 0;
        for (std::size_t i = 8; i > 0 && value.size() >= 8; --i) {
            bits = (bits << 8) | value[i - 1];
        }
        return bits;
    }
};

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         start = tab + 1, tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::optional<std::string> presentOrNot(const std::string& field) {
    return field.empty() ? std::nullopt : std::optional<std::string>(field);
}

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// OP INDEX KEY TYPE, the fields a set and a get share.
void parseItem(const std::vector<std::string>& f, Action& a) {
    a.op = std::stoi(f[1]);
    a.index = std::stoi(f[2]);
    a.key = presentOrNot(f[3]);
    a.type = presentOrNot(f[4]);
}

std::optional<Action> parseAction(const std::vector<std::string>& f) {
    Action a;
    const std::string& word = f[0];
    if (word == "new" && f.size() == 2) {
        a.kind = Kind::New;
        a.root = f[1];
    } else if (word == "set" && f.size() == 6) {
        a.kind = Kind::Set;
        parseItem(f, a);
        a.value = fromHex(f[5]);
        a.text.assign(a.value.begin(), a.value.end());
    } else if (word == "finish" && f.size() == 1) {
        a.kind = Kind::Finish;
    } else if (word == "exchange" && f.size() == 7) {
        a.kind = Kind::Exchange;
        a.printer = f[1];
        a.uri = f[2];
        a.value1 = std::stoi(f[3]);
        a.text1 = f[4];
        a.text2 = f[5];
        a.value2 = std::stoi(f[6]);
    } else if (word == "get" && f.size() == 5) {
        a.kind = Kind::Get;
        parseItem(f, a);
    } else if (word == "release" && f.size() == 1) {
        a.kind = Kind::Release;
    } else {
        return std::nullopt;
    }
    return a;
}

struct Plan {
    std::optional<Action> prelude;
    std::vector<Action> steps;
};

std::optional<Plan> loadPlan(const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    std::ifstream in(path);
    Plan plan;
    std::string line;
    try {
        while (std::getline(in, line)) {
            std::vector<std::string> fields = fieldsOf(line);
            const bool prelude = fields[0] == "prelude";
            if (prelude) {
                fields.erase(fields.begin());
            }
            std::optional<Action> action = parseAction(fields);
            if (!action) {
                return std::nullopt;
            }
            if (prelude) {
                plan.prelude = *std::move(action);
            } else {
                plan.steps.push_back(*std::move(action));
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (plan.steps.empty()) {
        return std::nullopt;
    }
    return plan;
}

// ---- the library calls ------------------------------------------------------

// What the worker keeps between requests, as far as the libraries see it.
struct Libraries {
    XmlWrapTable xml = {};
    CommTable comm = {};
    int64_t uses = 0;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    XmlHandle writer = nullptr;
    XmlHandle reader = nullptr;
    unsigned char* request = nullptr;
    int32_t requestSize = 0;
};

void dropWriter(Libraries& l) {
    if (l.writer != nullptr) {
        unsigned char* bytes = nullptr;
        int32_t size = 0;
        l.xml.Set_Destroy()(l.writer, &bytes, &size, 0);
        std::free(bytes);
        l.writer = nullptr;
    }
}

bool startWriter(Libraries& l, const std::string& root) {
    {
        pthread_mutex_lock(&l.mutex);
        bool loaded = true;
        if (l.uses == 0) {
            loaded = xmlWrapTableLoad(&l.xml, root.c_str()) == 0 &&
                     commTableLoad(&l.comm, root.c_str()) == 0;
        }
        l.uses += loaded ? 1 : 0;
        pthread_mutex_unlock(&l.mutex);
        if (!loaded) {
            return false;
        }
    }
    dropWriter(l);
    l.writer = l.xml.Set_New()();
    return l.writer != nullptr;
}

bool setItem(Libraries& l, const Action& a) {
    const uint64_t bits = a.bits();
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    const auto length = static_cast<int64_t>(a.value.size());
    switch (a.op) {
    case cmd::Long:
        return l.xml.Set_Long()(l.writer, a.keyOrNull(), static_cast<int64_t>(bits)) == 0;
    case cmd::Double:
        return l.xml.Set_Double()(l.writer, a.keyOrNull(), real) == 0;
    case cmd::String:
        return l.xml.Set_String()(l.writer, a.keyOrNull(), a.text.c_str(), length,
                                  a.typeOrNull()) == 0;
    case cmd::Binary:
        return l.xml.Set_Binary()(l.writer, a.keyOrNull(), a.value.data(), length) == 0;
    default:
        return false; // the benchmark sends no other item
    }
}

void dropRequest(Libraries& l) {
    std::free(l.request);
    l.request = nullptr;
    l.requestSize = 0;
}

bool finish(Libraries& l) {
    dropRequest(l);
    const int result = l.xml.Set_Destroy()(l.writer, &l.request, &l.requestSize, 0);
    l.writer = nullptr;
    return result == 0;
}

bool exchange(Libraries& l, const Action& a) {
    unsigned char* reply = nullptr;
    int32_t replySize = 0;
    pthread_mutex_lock(&l.mutex);
    const int32_t result =
        l.comm.sendXmlData()(a.printer.c_str(), a.uri.c_str(), a.value1, l.request, l.requestSize,
                             &reply, &replySize, a.text1.c_str(), a.text2.c_str(), a.value2);
    pthread_mutex_unlock(&l.mutex);
    if (result == 0) {
        XmlHandle fresh = l.xml.Get_New()(reply, replySize);
        if (l.reader != nullptr) {
            l.xml.Get_Destroy()(l.reader);
        }
        l.reader = fresh;
    }
    std::free(reply);
    return result == 0;
}

bool getItem(Libraries& l, const Action& a) {
    int64_t number = 0;
    double real = 0;
    char* text = nullptr;
    unsigned char* bytes = nullptr;
    int64_t length = 0;
    bool ok = false;
    switch (a.op) {
    case cmd::Long:
        ok = l.xml.Get_Long()(l.reader, a.keyOrNull(), &number, 0);
        break;
    case cmd::Double:
        ok = l.xml.Get_Double()(l.reader, a.keyOrNull(), &real, 0.0);
        break;
    case cmd::String:
        ok = l.xml.Get_String()(l.reader, a.keyOrNull(), &text, &length, a.typeOrNull(), 0);
        break;
    case cmd::Binary:
        ok = l.xml.Get_Binary()(l.reader, a.keyOrNull(), &bytes, &length);
        break;
    default:
        break;
    }
    std::free(text);
    std::free(bytes);
    return ok;
}

void release(Libraries& l) {
    dropRequest(l);
    if (l.reader != nullptr) {
        l.xml.Get_Destroy()(l.reader);
        l.reader = nullptr;
    }
    pthread_mutex_lock(&l.mutex);
    if (l.uses > 0 && --l.uses == 0) {
        dropWriter(l);
        l.xml.Cleanup()();
        xmlWrapTableUnload(&l.xml);
        commTableUnload(&l.comm);
    }
    pthread_mutex_unlock(&l.mutex);
}

// False when a call the worker succeeded with fails here, which would make
// the floor time something else.
bool perform(Libraries& l, const Action& a) {
    switch (a.kind) {
    case Kind::New:
        return startWriter(l, a.root);
    case Kind::Set:
        return l.writer != nullptr && setItem(l, a);
    case Kind::Finish:
        return l.writer != nullptr && finish(l);
    case Kind::Exchange:
        return l.request != nullptr && exchange(l, a);
    case Kind::Get:
        return l.reader != nullptr && getItem(l, a);
    case Kind::Release:
        release(l);
        return true;
    }
    return false;
}

// 0 at a clean end, 1 when the client breaks the framing or goes mid-frame,
// or a library call fails.
int serve(int cmdFd, int resFd, const Plan& plan, const std::vector<Bytes>& replies) {
    unsigned char header[kRequestHeader];
    std::vector<unsigned char> payload(kMaxPayload);
    Libraries libraries;
    const std::size_t first = plan.prelude ? 1 : 0;
    const std::size_t steps = plan.steps.size();
    if (replies.size() != first + steps) {
        return 1;
    }
    for (std::size_t turn = 0;;) {
        const FdResult got = readFull(cmdFd, header, sizeof header);
        if (got.end == FdEnd::EndOfFile && got.done == 0) {
            return 0;
        }
        const int16_t length = le16(header + 2);
        if (!got.complete() || length < 0 ||
            !readFull(cmdFd, payload.data(), static_cast<std::size_t>(length)).complete()) {
            return 1;
        }
        const bool prelude =
            plan.prelude && le16(header) == cmd::WriterNew && plan.steps[turn].kind != Kind::New;
        const Action& action = prelude ? *plan.prelude : plan.steps[turn];
        const Bytes& reply = prelude ? replies[0] : replies[first + turn];
        if (!perform(libraries, action) ||
            !writeFull(resFd, reply.data(), reply.size()).complete()) {
            return 1;
        }
        turn = prelude ? turn : (turn + 1) % steps;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The worker has libcups mapped from its start; so must its floor, or
    // the first library load would pay for mapping it.
    (void)cupsGetOption("keep-libcups-mapped", 0, nullptr);
    const std::optional<int> cmdFd = fdOption(argc, argv, "--cmd_fd=");
    const std::optional<int> resFd = fdOption(argc, argv, "--res_fd=");
    if (!cmdFd || !resFd) {
        std::fputs("usage: procwrap_bench_floor --cmd_fd=N --res_fd=M "
                   "(PH_FLOOR_ACTIONS and PH_FLOOR_REPLIES name its script)\n",
                   stderr);
        return 2;
    }
    const std::optional<Plan> plan = loadPlan(std::getenv("PH_FLOOR_ACTIONS"));
    const std::optional<std::vector<Bytes>> replies = loadReplies(std::getenv("PH_FLOOR_REPLIES"));
    if (!plan || !replies) {
        std::fputs("procwrap_bench_floor: no usable script in PH_FLOOR_ACTIONS and "
                   "PH_FLOOR_REPLIES\n",
                   stderr);
        return 2;
    }
    const int status = serve(*cmdFd, *resFd, *plan, *replies);
    close(*cmdFd);
    close(*resFd);
    return status;
}
