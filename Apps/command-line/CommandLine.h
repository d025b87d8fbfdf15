// Reads a program's options from a table: each option names its value, says in one line what it
// sets and what is valid, and takes the value. A bad command line gets a message that names the
// option and what is valid; --help prints every option to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CommandLine {

// One option, given as `--name VALUE` or `--name=VALUE`; an option without a value (value "")
// is a switch.
struct Flag {
    std::string name;   // "--games"
    std::string value;  // the value's name in the usage line: "N"; "" for a switch
    std::string help;   // one line for --help: what it sets, what is valid, the default
    std::string valid;  // what a valid value is, for the error message: "a whole number from 0 to 9"
    // Takes a value (a switch gets ""); false when it is not valid.
    std::function<bool(const std::string& value)> take;
};

// An option whose value is a whole number from lo to hi, stored in `target`.
Flag WholeNumber(const std::string& name, const std::string& value, const std::string& help, long& target,
                 long lo, long hi);
Flag WholeNumber(const std::string& name, const std::string& value, const std::string& help, int& target,
                 int lo, int hi);
// An option whose value is any whole number from 0 to 2^64 - 1.
Flag Unsigned(const std::string& name, const std::string& value, const std::string& help, uint64_t& target);
// An option whose value is a number from lo to hi (a decimal point, no exponent needed).
Flag Number(const std::string& name, const std::string& value, const std::string& help, double& target,
            double lo, double hi);

// Reads argv against `flags`. Returns -1 to go on, or the exit code: 0 after --help (the usage,
// `about` and every option's help on standard output) or --version, 2 after a malformed command line (what
// was wrong and what is valid, on standard error).
int Read(int argc, char** argv, const std::string& program, const std::string& about,
         const std::vector<Flag>& flags);

}  // namespace CommandLine
