/*
 * Builds table entries whose closures parse text and store the result in a caller's variable, and
 * walks argv against such a table. The builders capture the target by reference, so that variable
 * must outlive the flags. Values are stored as the arguments are read, left to right: a repeated
 * option ends with its last value, and options before a bad one are already stored when the walk
 * stops with code 2.
 */
#include "Apps/command-line/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace CommandLine {
namespace {

// The whole text is one number of type T (from_chars: no sign for unsigned, no spaces, no hex).
template <class T>
bool ParseAll(const std::string& text, T& out) {
    // from_chars stops at the first character it can't use, so success alone is not enough: "12x"
    // yields 12 with ptr short of the end and is refused.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Shared by the int and long builders. A number too large for T already fails in from_chars,
// before the range check, and a refused value leaves the target as it was.
template <class T>
Flag Whole(const std::string& name, const std::string& value, const std::string& help, T& target, T lo,
           T hi) {
    return {name, value, help, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
            [&target, lo, hi](const std::string& text) {
                T v = 0;
                if (!ParseAll(text, v) || v < lo || v > hi) {
                    return false;
                }
                target = v;
                return true;
            }};
}

std::string Shortest(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

void PrintUsage(FILE* to, const std::string& program, const std::vector<Flag>& flags) {
    std::fprintf(to, "usage: %s", program.c_str());
    for (const Flag& f : flags) {
        // For a switch the format has one %s, and printf ignores the spare value argument.
        std::fprintf(to, f.value.empty() ? " [%s]" : " [%s %s]", f.name.c_str(), f.value.c_str());
    }
    std::fputs("\n", to);
}

}  // namespace

Flag WholeNumber(const std::string& name, const std::string& value, const std::string& help, long& target,
                 long lo, long hi) {
    return Whole(name, value, help, target, lo, hi);
}

Flag WholeNumber(const std::string& name, const std::string& value, const std::string& help, int& target,
                 int lo, int hi) {
    return Whole(name, value, help, target, lo, hi);
}

Flag Unsigned(const std::string& name, const std::string& value, const std::string& help, uint64_t& target) {
    return {name, value, help, "a whole number from 0 to 18446744073709551615",
            [&target](const std::string& text) { return ParseAll(text, target); }};
}

Flag Number(const std::string& name, const std::string& value, const std::string& help, double& target,
            double lo, double hi) {
    return {name, value, help, "a number from " + Shortest(lo) + " to " + Shortest(hi),
            [&target, lo, hi](const std::string& text) {
                double v = 0;
                // !(v >= lo) also refuses "nan".
                if (!ParseAll(text, v) || !(v >= lo) || v > hi) {
                    return false;
                }
                target = v;
                return true;
            }};
}

int Read(int argc, char** argv, const std::string& program, const std::string& about,
         const std::vector<Flag>& flags) {
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
        PrintUsage(stderr, program, flags);
        std::fprintf(stderr, "(%s --help describes every option)\n", program.c_str());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Acts as soon as it is reached: options before it have been taken, and a bad one before
        // it fails first.
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout, program, flags);
            std::printf("\n%s\n\n", about.c_str());
            for (const Flag& f : flags) {
                std::string left = "  " + f.name + (f.value.empty() ? "" : " " + f.value);
                // Pads the left column to 20, or two spaces past a longer entry: "  --games N" is
                // 11 characters and grows to 20, while one of 25 grows to 27.
                left.resize(std::max<size_t>(left.size() + 2, 20), ' ');
                std::printf("%s%s\n", left.c_str(), f.help.c_str());
            }
            std::printf("  %-18s%s\n", "--help", "print this and exit");
            std::printf("  %-18s%s\n", "--version", "print the version and exit");
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program.c_str(), DS_VERSION);
            return 0;
        }
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            return fail("unexpected argument '" + arg + "': every option starts with --");
        }
        const size_t eq = arg.find('=');
        // Without '=' eq is npos and substr takes the whole argument; "--games=5" gives "--games".
        const std::string name = arg.substr(0, eq);
        const Flag* flag = nullptr;
        for (const Flag& f : flags) {
            if (f.name == name) {
                flag = &f;
            }
        }
        if (!flag) {
            std::string known;
            for (const Flag& f : flags) {
                known += f.name + ", ";
            }
            return fail("unknown option " + name + " (the options are " + known + "--help)");
        }
        if (flag->value.empty()) {
            if (eq != std::string::npos) {
                return fail(name + " takes no value");
            }
            flag->take("");
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            // Only the first '=' splits, so the value may hold more of them, or be empty as in
            // "--name=".
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so "-3" works as a value, and
            // "--help" here would be a value too.
            value = argv[++i];
        } else {
            return fail(name + " needs a value: " + flag->valid);
        }
        if (!flag->take(value)) {
            return fail(name + " '" + value + "' is not valid: it takes " + flag->valid);
        }
    }
    return -1;
}

}  // namespace CommandLine
