// Fuzz target: the request body parsers, the relay frame decoders, the token check and the whole
// HTTP interface behind the transport. The first byte picks the target; the rest is its input.
//
// With DS_FUZZ_DRIVER this file also has a main(): a deterministic mutation driver that reads the
// seed files given on the command line and runs a bounded number of mutated inputs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AllocationService.h"
#include "Api.h"
#include "ApiError.h"
#include "Codes.h"
#include "LobbyService.h"
#include "Protocol/RelayFrames.h"
#include "Requests.h"
#include "Store.h"
#include "TokenSigner.h"

using namespace ds::services;
using namespace Protocol;

namespace {

// Limits off: the fuzzer sends every request as one player, and should reach past them.
Settings Unlimited() {
    Settings s;
    // The loop goes over pointers so that the assignment reaches the fields of s itself. A limit
    // left out of this list keeps its default and could stop the fuzzer early, since every request
    // comes from one player and one address.
    for (RateLimit* l : {&s.signInsPerAddress, &s.lobbiesPerPlayer, &s.lobbiesPerAddress, &s.joinsPerPlayer,
                         &s.joinsPerAddress, &s.codeMissesPerPlayer, &s.codeMissesPerAddress,
                         &s.allocationsPerPlayer, &s.allocationsPerAddress}) {
        *l = RateLimit{};
    }
    return s;
}

// Members initialise in the order they are declared. The two services and the limiter take *store,
// api takes everything above it, and token needs signer, so each member has to stay below whatever
// it uses. The clock given to api stands still at 1000, below the token's 2000, so a long run
// doesn't outlast the token.
struct World {
    Settings settings = Unlimited();
    std::unique_ptr<Store> store = MakeMemoryStore();
    TokenSigner signer{Bytes(32, 0x5a)};
    Metrics metrics;
    LobbyService lobbies{*store, Millis(30000)};
    AllocationService allocations{*store, RelayAddress{"127.0.0.1", 1, "fuzz"}, "local", Millis(60000)};
    RateLimiter limiter{*store, metrics};
    Api api{settings, *store,      signer,  metrics,
            lobbies,  allocations, limiter, [] { return std::int64_t{1000}; }};
    std::string token = signer.Issue({"fuzz-player", TokenKind::Access, 2000});
};

World& TheWorld() {
    // Built on first use and then kept for the whole process. Lobbies and other stored state
    // therefore carry over from one 'H' input to the next, and a failure may need the earlier
    // inputs to show again.
    static World world;
    return world;
}

template <typename Parse>
void Body(std::string_view text, Parse parse) {
    try {
        // ParseBody runs inside the try as well, so text that isn't JSON is held to the same rule
        // as a bad field. Only ApiError is caught: another exception type escapes and ends the run
        // as a failure.
        parse(ParseBody(text));
    } catch (const ApiError& e) {
        if (e.status < 400 || e.status >= 500) {
            std::abort();  // a parser refuses only with a client error
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // size is at least 1 here, so a lone selector byte gives an empty view. The view has no
    // terminator and may hold zero bytes, so its length is the only end marker.
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
        case 'S':
            Body(rest, ParseSignIn);
            break;
        case 'C':
            Body(rest, ParseCreateLobby);
            break;
        case 'Q':
            Body(rest, ParseQuery);
            break;
        case 'J':
            Body(rest, ParseJoinByCode);
            break;
        case 'I':
            Body(rest, ParseJoinById);
            break;
        case 'U':
            Body(rest, ParseUpdateLobby);
            break;
        case 'A':
            Body(rest, ParseCreateAllocation);
            break;
        case 'K':
            Body(rest, ParseJoinAllocation);
            break;
        case 'F': {
            std::string reason;
            auto frame = DecodeClientFrame(data + 1, size - 1, &reason);
            // Compares end addresses rather than contents, which works because the payload points
            // into the input instead of owning a copy. If rest is 10 bytes and the payload starts
            // at offset 4, it has to be 6 bytes long.
            if (frame && frame->type == FrameType::Data &&
                frame->data.payload.data() + frame->data.payload.size() != rest.data() + rest.size()) {
                std::abort();  // the payload must be exactly the frame's tail
            }
            break;
        }
        case 'G':
            // The result is dropped: this case only looks for crashes while decoding.
            DecodeServerFrame(data + 1, size - 1);
            break;
        case 'T': {
            std::string reason;
            TheWorld().signer.Verify(rest, TokenKind::Access, 1000, &reason);
            NormaliseCode(rest);
            break;
        }
        case 'H': {
            // method \n target \n body, sent with a valid token
            World& w = TheWorld();
            auto nl1 = rest.find('\n');
            // When the first newline is missing, nl2 becomes npos too, so the single test below
            // covers both. For "GET\n/healthz\n", nl1 is 3 and nl2 is 12, the target is 12 - 3 - 1
            // = 8 characters long, and the body is empty. Later newlines belong to the body.
            auto nl2 = nl1 == std::string_view::npos ? nl1 : rest.find('\n', nl1 + 1);
            if (nl2 == std::string_view::npos) {
                break;
            }
            ApiRequest r{std::string(rest.substr(0, nl1)),
                         std::string(rest.substr(nl1 + 1, nl2 - nl1 - 1)),
                         "Bearer " + w.token,
                         std::string(rest.substr(nl2 + 1)),
                         "application/json",
                         "127.0.0.1"};
            ApiResponse answer = w.api.Handle(r);
            if (answer.status >= 500) {
                std::abort();  // bad input is the client's error, never the server's
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

#ifdef DS_FUZZ_DRIVER
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// A xorshift generator with a fixed start, so each run draws the same sequence. The state must not
// start at zero, because shifts and xors of zero stay zero.
struct Rng {
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    std::uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Gives 0 to n - 1. For n == 0 it returns 0 without a division by zero and without advancing
    // the state.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
};

// Fragments that random bytes would rarely form: JSON syntax, field names, numbers beyond the
// range of a double or a 64-bit integer, and a byte that is not valid UTF-8. They are inserted as
// C strings, so an entry can't contain a raw zero byte.
const char* kTokens[] = {"{",
                         "}",
                         "[",
                         "]",
                         ",",
                         ":",
                         "\"",
                         "null",
                         "true",
                         "false",
                         "0",
                         "-1",
                         "1e999",
                         "\"S1\"",
                         "\"EQ\"",
                         "\\u0000",
                         "\"value\"",
                         "\"index\"",
                         "\"data\"",
                         "\"filters\"",
                         "\"visibility\"",
                         "999999999999999999999",
                         "\xff",
                         "\x02",
                         "\x06",
                         "/v1/lobbies",
                         "/join",
                         "POST",
                         "\n"};

std::string Mutate(std::string s, Rng& rng, const std::vector<std::string>& seeds) {
    int rounds = 1 + static_cast<int>(rng.Below(6));
    for (int i = 0; i < rounds; ++i) {
        // Position 0 holds the target selector, so it is left alone: a 5-byte input gives 1 to 4.
        // A 1-byte input gives 1, which appends. In an empty one the first insertion supplies the
        // selector.
        std::size_t at = s.size() <= 1 ? s.size() : 1 + rng.Below(s.size() - 1);
        switch (rng.Below(6)) {
            case 0:
                if (at < s.size()) {
                    s[at] = static_cast<char>(s[at] ^ (1 << rng.Below(8)));
                }
                break;
            case 1:
                if (at < s.size()) {
                    // Removes 1 to 8 bytes but no more than remain: with 10 bytes and at = 7, that
                    // is 1 to 3.
                    s.erase(at, 1 + rng.Below(std::min<std::size_t>(8, s.size() - at)));
                }
                break;
            case 2:
                s.insert(at, kTokens[rng.Below(std::size(kTokens))]);
                break;
            case 3:
                s.insert(at, 1, static_cast<char>(rng.Next()));
                break;
            case 4: {
                const std::string& other = seeds[rng.Below(seeds.size())];
                if (other.size() > 1) {
                    // Starts at 1 or later to skip the other seed's selector byte, which would
                    // only be noise in the middle of this input.
                    std::size_t from = 1 + rng.Below(other.size() - 1);
                    s.insert(at, other.substr(from, rng.Below(other.size() - from + 1)));
                }
                break;
            }
            default:
                if (at < s.size()) {
                    // Repeats up to 15 of the bytes that start here. substr returns a copy, so the
                    // insert doesn't read from the string it is growing.
                    s.insert(at, s.substr(at, rng.Below(16)));
                }
                break;
        }
    }
    if (s.size() > 8192) {
        s.resize(8192);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = 20000;
    double seconds = 20;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--iterations" && i + 1 < argc) {
            iterations = std::atol(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::filesystem::is_directory(a)) {
            // Every entry directly in the directory becomes one seed; subfolders are not walked.
            // Arguments that are neither an option with a value nor a directory are ignored.
            for (const auto& entry : std::filesystem::directory_iterator(a)) {
                std::ifstream in(entry.path(), std::ios::binary);
                seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "ds_services_fuzz: no seed files given\n");
        return 2;
    }
    // Directory order is unspecified and seeds are picked by index, so without the sort the same
    // files could give different mutations on another machine.
    std::sort(seeds.begin(), seeds.end());
    Rng rng;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long done = 0;
    // The unmodified seeds all run first, whatever the limits say, though the time they take
    // counts against the deadline set above.
    for (const auto& s : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
    // Stops at whichever limit comes first. The clock affects only how many inputs run, not which
    // ones or their order.
    for (; done < iterations && std::chrono::steady_clock::now() < until; ++done) {
        std::string input = Mutate(seeds[rng.Below(seeds.size())], rng, seeds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("ds_services_fuzz: %ld mutated inputs from %zu seeds, no failure\n", done, seeds.size());
    return 0;
}
#endif
