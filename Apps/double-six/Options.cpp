/*
 * Turns the command line into an Options value, or into a single line saying why it was refused.
 * ParseOptions walks the arguments once, gives each value to the check for its option and stops at
 * the first bad one. Number and Whole read figures strictly, so trailing characters fail, and
 * Valid supplies the wording for a missing or refused value. Fields are written while checking, so
 * after a false return the options may be half filled and should not be used.
 */
#include "Apps/double-six/Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "Apps/double-six/Moments.h"
#include "Platform/Net/HttpClient.h"
#include "Scene/DoubleSixScene.h"

namespace App {

// The limits and choices quoted here are repeated by hand in Valid and in ParseOptions, so a
// changed range has to be changed in all three.
const char* const kUsage =
    "usage: double-six [--autoplay one|two|host|join:CODE|public] [--services URL] [--ca-file FILE]\n"
    "                  [--time-scale K] [--capture T:FILE.png]... [--size WxH] [--density D]\n"
    "                  [--lang CODE] [--seed S] [--fixed-step S]\n"
    "  --autoplay one|two   bots play from the menu's Play by tapping the screen: against the\n"
    "                       computer, or both sides of a two-player game with the hand-over\n"
    "  --autoplay host      by taps: hosts a private online match, prints 'join code: XXXXXX' once\n"
    "                       shown, plays this device's side, prints 'winner P' (P as on the host)\n"
    "                       then leaves by Back and exits 0; 1 with the screen's text on failure\n"
    "  --autoplay join:CODE the same, joining the private match of CODE typed on the keypad\n"
    "  --autoplay public    the same, in a public match (joins an open lobby or creates one)\n"
    "  --services URL       the double-six-services to play online with, http://HOST[:PORT] or\n"
    "                       https://HOST[:PORT] (default: servicesAddress in Assets/settings.json);\n"
    "                       over https and wss the certificate and the host name are verified\n"
    "                       against the system's trusted certificates\n"
    "  --ca-file FILE       certificates (PEM) trusted as well, for a private CA or a test's own\n"
    "                       (default: DS_CA_FILE from the environment, else none)\n"
    "  --time-scale K       game time runs K times as fast (0 < K <= 100)\n"
    "  --capture T:FILE     writes the first frame drawn at or after game time T seconds as a PNG\n"
    "                       (repeatable); the game exits after the last one. T may instead name a\n"
    "                       moment, whose first frame is written: deal, draw, pass, hand-over,\n"
    "                       winner, menu-after-game, online-menu (with --autoplay)\n"
    "  --size WxH           window size (default 1280x720)\n"
    "  --density D          screen pixels per CSS pixel, 0.5 to 8, that the interface is sized by\n"
    "                       (default: from the display's DPI)\n"
    "  --lang CODE          display language (en, ar, de, es, fa, fr, hi, pt, ru, tr)\n"
    "  --seed S             the game's random seed (default: from the clock)\n"
    "  --fixed-step S       every frame advances game time by S seconds (0 < S <= 1), however long\n"
    "                       it takes: with --seed and --autoplay the same game and screenshots\n"
    "                       every time\n"
    "  --version            prints the version and exits\n";

namespace {

// Reads a decimal number that must fill the whole text: "1.5" passes, while "1.5x" fails because
// strtod stops at the x. `out` is written even when the result is false.
bool Number(const std::string& text, double& out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The finite test matters because strtod accepts "inf" and "nan", and turns an overflow such
    // as "1e999" into infinity.
    return *end == '\0' && std::isfinite(out);
}

// Reads a whole number of the type of `out`, so the type sets the range. from_chars skips no
// spaces and takes no plus sign, and a value too large for T is an error instead of wrapping
// round.
template <class T>
bool Whole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// What each option takes, for the message that refuses a value.
const char* Valid(const std::string& option) {
    // Expects an option ParseOptions already knows: any name without a branch here falls through
    // to the seed's wording, so a new option that takes a value needs its own branch.
    if (option == "--autoplay") {
        return "one, two, host, public or join:CODE (CODE 6 characters of the keypad's "
               "23456789ABCDEFGHJKMNPQRSTUVWXYZ)";
    }
    if (option == "--services") {
        return "http://HOST[:PORT] or https://HOST[:PORT]";
    }
    if (option == "--ca-file") {
        return "a readable file of certificates in PEM form";
    }
    if (option == "--fixed-step") {
        return "a number of game seconds above 0 and at most 1";
    }
    if (option == "--time-scale") {
        return "a number above 0 and at most 100";
    }
    if (option == "--capture") {
        return "T:FILE.png, with T a number of game seconds from 0";
    }
    if (option == "--size") {
        return "WxH, with W from 160 to 16384 and H from 120 to 16384";
    }
    if (option == "--density") {
        return "a number from 0.5 to 8";
    }
    if (option == "--lang") {
        return "a language code of letters, - and _ (en, ar, de, es, fa, fr, hi, pt, ru, tr)";
    }
    return "a whole number from 0 to 18446744073709551615";  // --seed
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options& o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version take no value and do not end the parsing, so a bad argument after them
        // still makes the whole command line fail.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        const bool known = arg == "--autoplay" || arg == "--time-scale" || arg == "--capture" ||
                           arg == "--size" || arg == "--lang" || arg == "--seed" || arg == "--fixed-step" ||
                           arg == "--services" || arg == "--ca-file" || arg == "--density";
        if (!known) {
            *error = arg.rfind("--", 0) != 0
                         ? "unexpected argument '" + arg + "': every option starts with --"
                         : "unknown option " + arg +
                               " (the options are --autoplay, --services, --ca-file, --time-scale, "
                               "--capture, --size, --density, --lang, --seed, --fixed-step, --help, "
                               "--version)";
            return false;
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value: " + Valid(arg);
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--seed --help" tries
        // "--help" as a seed and is refused. Advancing i keeps the loop from reading it again as
        // an option.
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--autoplay") {
            ok = true;
            if (value == "one") {
                o.autoplay = Options::Autoplay::one;
            } else if (value == "two") {
                o.autoplay = Options::Autoplay::two;
            } else if (value == "host") {
                o.autoplay = Options::Autoplay::host;
            } else if (value == "public") {
                o.autoplay = Options::Autoplay::open;
            } else if (value.rfind("join:", 0) == 0) {
                o.autoplay = Options::Autoplay::join;
                o.joinCode = value.substr(5);
                // The code must match the alphabet exactly, so lower-case letters are refused, as
                // are 0, 1, I, L and O.
                ok = o.joinCode.size() == 6 && std::all_of(o.joinCode.begin(), o.joinCode.end(), [](char c) {
                         return Scene::kJoinCodeAlphabet.find(c) != std::string_view::npos;
                     });
            } else {
                ok = false;
            }
        } else if (arg == "--services") {
            Platform::Net::ServiceAddress address;
            std::string why;
            // Parsing serves only as a check here. The text itself is stored, and the refusal uses
            // Valid's wording, not `why`.
            ok = Platform::Net::ParseServiceAddress(value, &address, &why);
            o.services = value;
        } else if (arg == "--ca-file") {
            ok = !value.empty() && std::ifstream(value).good();
            o.caFile = value;
        } else if (arg == "--time-scale") {
            ok = Number(value, o.timeScale) && o.timeScale > 0 && o.timeScale <= 100;
        } else if (arg == "--capture") {
            // Splits at the first colon, so the file name may hold more of them: "2.5:a:b.png"
            // gives time 2.5 and file "a:b.png". A moment's name is tried before a number, and
            // leaves the time at 0.
            const size_t colon = value.find(':');
            Capture c;
            if (colon != std::string::npos && IsMoment(value.substr(0, colon))) {
                c.moment = value.substr(0, colon);
            }
            ok = colon != std::string::npos &&
                 (!c.moment.empty() || (Number(value.substr(0, colon), c.time) && c.time >= 0)) &&
                 colon + 1 < value.size();
            if (ok) {
                c.file = value.substr(colon + 1);
                o.captures.push_back(c);
            }
        } else if (arg == "--size") {
            const size_t x = value.find('x');
            // Both halves are parsed before the ranges are compared. "1280x720" splits into 1280
            // and 720; "1280x720x2" fails because "720x2" is not a whole number.
            ok = x != std::string::npos && Whole(value.substr(0, x), o.width) &&
                 Whole(value.substr(x + 1), o.height) && o.width >= 160 && o.height >= 120 &&
                 o.width <= 16384 && o.height <= 16384;
        } else if (arg == "--density") {
            double d = 0;
            ok = Number(value, d) && d >= 0.5 && d <= 8;
            o.density = static_cast<float>(d);
        } else if (arg == "--lang") {
            // Checks only the form, not whether the language is one of those listed.
            ok = !value.empty() && value.size() <= 16 && std::all_of(value.begin(), value.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
            });
            o.language = value;
        } else if (arg == "--fixed-step") {
            // Zero is refused because a fixedStep of 0 stands for real time in Options.
            ok = Number(value, o.fixedStep) && o.fixedStep > 0 && o.fixedStep <= 1;
        } else if (arg == "--seed") {
            // The seed is 64-bit and unsigned: "-1" and 18446744073709551616 both fail. An
            // explicit 0 passes, and means the same as giving no seed.
            ok = Whole(value, o.seed);
        }
        if (!ok) {
            *error = arg + " '" + value + "' is not valid: it takes " + Valid(arg);
            return false;
        }
    }
    // Captures may be given in any order. The stable sort keeps command-line order among equal
    // times, and those named by a moment, with time 0, come before any later time: "5:a.png",
    // "deal:b.png", "2:c.png" become deal, 2, 5.
    std::stable_sort(o.captures.begin(), o.captures.end(),
                     [](const Capture& a, const Capture& b) { return a.time < b.time; });
    return true;
}

}  // namespace App
