// The programs as a user meets them: each bad command line gets exit status 2 and a message that
// names the option and what is valid, --help goes to standard output with status 0, and failures
// that only show when the program runs (a full disk, a port in use, an empty secret file) say
// what is wrong.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Settings.h"

namespace {

using namespace std::chrono_literals;

// A folder of the test's own, removed with it.
class Scratch {
  public:
    // Sets dir_ only after mkdtemp has created the folder, so the destructor removes nothing that
    // this object did not make.
    Scratch() {
        // mkdtemp overwrites the six trailing X characters in place, which is why the pattern is a
        // modifiable string and not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "ds-programs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
        }
    }
    ~Scratch() {
        // With an error_code, remove_all reports a failure instead of throwing. An exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// Returns the whole file, or an empty string when it cannot be opened. RunProgram relies on that:
// it may look for the output file before the child has created it.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;  // the exit status; -1 when killed (by the timeout or by us)
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE added to the test's own environment
    rlim_t maxFiles = 0;           // when non-zero, the child's hard and soft limit of open files
    // When set, the program is a server: once standard output holds this text it gets SIGTERM.
    std::string stopOnceOut;
};

// Runs `program` to its end (at most 60 s) with standard output and error in files.
Outcome RunProgram(const std::string& program, const Launch& launch) {
    // Lives until the function returns, so the two output files are removed only after their text
    // has been copied into the Outcome.
    Scratch scratch;
    // Built before the fork, so parent and child agree on the same two files. Unlike a pipe nobody
    // is reading, a file does not fill up and block the child while the parent only polls.
    const std::string outPath = scratch.Path("out"), errPath = scratch.Path("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // From here to _exit only the child runs. dup2 puts the files in place of descriptors 1
        // and 2, and these stay open across execv, so the new program writes to them without
        // knowing.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // putenv keeps the pointer it is given and makes no copy. The strings belong to launch,
        // which stays alive in the child until execv replaces it. An entry whose name is already
        // in the environment replaces the inherited value.
        for (const std::string& e : launch.env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        // Set in the child, so the test process keeps its own limit; the new one carries over to
        // the program through execv. Zero leaves the inherited limit alone.
        if (launch.maxFiles) {
            rlimit limit{launch.maxFiles, launch.maxFiles};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // By convention the first argument is the program itself, so the options start at index 1.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : launch.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer. It returns only when the
        // program could not be started; status 127 then matches no row in these tables, and _exit
        // leaves without running the exit handlers copied from the test process.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Outcome o;
    // The steady clock does not jump when the system time is changed, so the limit is a true 60
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool signalled = false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs. Once the child has ended it
    // returns the pid, fills in status and so ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // A program that hangs is killed and then waited for without WNOHANG, so that it is reaped
        // and status holds its death by signal, which becomes -1 below.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        // The emptiness test matters: searching for an empty text succeeds at position 0, so
        // without it every ordinary program would get SIGTERM at the first poll. It also spares
        // those programs the repeated reading of their output.
        if (!signalled && !launch.stopOnceOut.empty() &&
            Slurp(outPath).find(launch.stopOnceOut) != std::string::npos) {
            ::kill(pid, SIGTERM);
            // One SIGTERM is enough. A server that does not react to it runs on until the deadline
            // and is reported as -1.
            signalled = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    // A server that simply dies from SIGTERM has not exited, so it gives -1. A row that expects 0
    // from a stopped server therefore also checks that it handles the signal and exits by itself.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the child has been waited for, so everything it wrote is in the files.
    o.out = Slurp(outPath);
    o.err = Slurp(errPath);
    return o;
}

// Text for failure messages. The quotes keep an empty argument visible, as in --trace ''. Added
// environment entries and the file limit are not shown.
std::string Show(const std::string& program, const Launch& l, const Outcome& o) {
    std::string s = std::filesystem::path(program).filename().string();
    for (const std::string& a : l.args) {
        s += " '" + a + "'";
    }
    return s + "\n  exit " + std::to_string(o.status) + "\n  stdout: " + o.out + "\n  stderr: " + o.err;
}

// Table: a program's command line -> the exit status, and words that must appear on standard
// error (or, for status 0, on standard output).
struct Case {
    std::string program;
    Launch launch;
    // The tables use 0 for success, 2 for a refused command line and 1 for a failure met while
    // running.
    int status;
    std::vector<std::string> words;
};

// Runs the rows in order, one program at a time, so a later row may use a file that an earlier one
// wrote. The EXPECT macros let the remaining rows run after a mismatch.
void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Outcome o = RunProgram(c.program, c.launch);
        const std::string shown = Show(c.program, c.launch, o);
        EXPECT_EQ(o.status, c.status) << shown;
        // Just one stream is searched for each row. A test that needs exit status 0 together with
        // a message on standard error has to call RunProgram itself.
        const std::string& text = c.status == 0 ? o.out : o.err;
        // Each entry is a plain substring; their order in the text does not matter, and an entry
        // may leave out the end of a phrase.
        for (const std::string& w : c.words) {
            EXPECT_NE(text.find(w), std::string::npos) << "expected \"" << w << "\" in\n" << shown;
        }
        // Not asked of status 1, where the program may already have printed something before it
        // failed.
        if (c.status == 2) {
            EXPECT_TRUE(o.out.empty()) << "a refused command line writes nothing to stdout\n" << shown;
        }
    }
}

// Sets the arguments only; env, maxFiles and stopOnceOut keep their defaults, and callers that
// need them fill them in afterwards.
Launch Args(std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    return l;
}

// A port on loopback that something listens on while the object lives.
class BusyPort {
  public:
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces zero the structure, so the port is 0 and bind lets the system choose a free
        // one. getsockname then reads back which port that was, and so has to come after bind.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname takes the size of the buffer through this variable and writes the size of
        // the address back into it, so it cannot be a constant.
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        // The port is stored in network byte order. On a little-endian machine 8080 (0x1F90) would
        // read as 36895 (0x901F) without the conversion.
        port_ = ntohs(a.sin_port);
    }
    ~BusyPort() { ::close(fd_); }
    std::string Port() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on loopback that nothing listens on (closed again before use; nothing else here takes it).
[[maybe_unused]] std::string FreePort() {
    // The returned text is built before p is destroyed, and destroying p closes the socket, so the
    // port is free when the caller gets it. The function is marked maybe_unused because its one
    // caller is compiled only when the benchmarks are.
    BusyPort p;
    return p.Port();
}

// In the NAME=VALUE form that putenv expects. The rows that must get as far as opening a port pass
// it, so that they do not depend on a secret in the tester's own environment.
const std::string kSecret = "DS_TOKEN_SECRET=programs-test-secret-0123456789abcdef";

TEST(ProgramArguments, TheSimsRefuseBadValuesAndSayWhatIsValid) {
    // The build has to define both macros as program paths. Unlike the benchmarks further down,
    // these tests have no #if that would leave them out.
    const std::string sim = DS_SIM_BIN, check = DS_LINE_CHECK_BIN;
    // Shared by the --games rows of the simulator. The line check has its own lower limit of 1, so
    // 0 is refused there but not here.
    const std::string games = "a whole number from 0 to 1000000";
    // Both spellings, --games abc and --games=abc, must give the same message, and -5 after
    // --games is taken as its value, not as another option. 1000001 is one above the limit. The
    // range for --show follows from --games: with 2 games the valid numbers are 0 to 1, so 2 is
    // refused. The rows that really play use few games and frame rate 0 to stay short.
    Check({
        {sim,
         Args({"--help"}),
         0,
         {"--games N", "(default 1)", "--mode one|two", "--trace FILE", "--frame-rate"}},
        {sim, Args({"--frobnicate", "1"}), 2, {"unknown option --frobnicate", "--games, --seed"}},
        {sim, Args({"stray"}), 2, {"unexpected argument 'stray'"}},
        {sim, Args({"--games"}), 2, {"--games needs a value", games}},
        {sim, Args({"--games", "abc"}), 2, {"--games 'abc'", games}},
        {sim, Args({"--games=abc"}), 2, {"--games 'abc'", games}},
        {sim, Args({"--games", "-5"}), 2, {"--games '-5'", games}},
        {sim, Args({"--games", "9223372036854775807"}), 2, {"--games", games}},
        {sim, Args({"--games", "1000001"}), 2, {"--games", games}},
        {sim, Args({"--seed", "-1"}), 2, {"--seed '-1'", "from 0 to 18446744073709551615"}},
        {sim, Args({"--mode", "three"}), 2, {"--mode 'three'", "one or two"}},
        {sim, Args({"--trace", ""}), 2, {"--trace ''", "a file name"}},
        {sim, Args({"--frame-rate", "nan"}), 2, {"--frame-rate 'nan'", "from 0 to 10000"}},
        {sim, Args({"--frame-rate", "10001"}), 2, {"--frame-rate", "from 0 to 10000"}},
        {sim, Args({"--leave", "-1"}), 2, {"--leave '-1'", "from 0 to 100"}},
        // The online options are checked before anything starts, and mean nothing offline.
        {sim, Args({"--private"}), 2, {"--private is an option of online play", "--online"}},
        {sim, Args({"--games", "2", "--speed", "3"}), 2, {"--speed is an option of online play"}},
        {sim, Args({"--online"}), 2, {"--online needs --services"}},
        {sim,
         Args({"--online", "--services", "ftp://x"}),
         2,
         {"--services 'ftp://x'", "https://HOST[:PORT]"}},
        {sim,
         Args({"--online", "--services", "http://127.0.0.1:1", "--code", "111111"}),
         2,
         {"--code '111111'", "6 characters of the keypad's 23456789ABCDEFGHJKMNPQRSTUVWXYZ"}},
        {sim,
         Args({"--online", "--services", "http://127.0.0.1:1", "--private", "--code", "ABCDEF"}),
         2,
         {"--private (host) and --code (join) exclude each other"}},
        {sim,
         Args({"--games=2", "--frame-rate=0", "--mode", "two"}),
         0,
         {"games 2 ", "player 0 is the bot, player 1 the second bot"}},
        {check, Args({"--help"}), 0, {"--games N", "(default 200)", "--mode one|two|both", "--show G"}},
        {check, Args({"--games", "0"}), 2, {"--games '0'", "from 1 to 1000000"}},
        {check, Args({"--mode", "all"}), 2, {"--mode 'all'", "one, two or both"}},
        {check, Args({"--show", "x"}), 2, {"--show 'x'", "a whole number"}},
        {check, Args({"--games", "2", "--show", "2"}), 2, {"--show 2", "0 to 1"}},
        {check,
         Args({"--games", "2", "--mode", "one", "--frame-rate", "0", "--show", "1"}),
         0,
         {"mode one games 2 ", "game 1:", "seen from player 0"}},
    });
}

// A trace that cannot be written ends the run with the reason; one cut short by an interrupted run
// is read up to its last whole line.
TEST(ProgramArguments, TracesThatCannotBeWrittenOrAreCutShort) {
    const std::string sim = DS_SIM_BIN, check = DS_LINE_CHECK_BIN;
    Scratch scratch;
    // An ordinary file where the path file/t.jsonl needs a folder, which makes opening the trace
    // fail with Not a directory. The temporary stream closes at the end of the statement.
    std::ofstream(scratch.Path("file")) << "not a folder";
    // Written by the third row below and read back after the table, so that row has to succeed for
    // the rest of the test to mean anything.
    const std::string trace = scratch.Path("t.jsonl");
    // On Linux /dev/full can be opened but refuses every write for lack of space, so this row
    // reaches the write errors and not the open errors. These command lines are valid, hence
    // status 1 and not 2.
    Check({
        {sim, Args({"--games", "2", "--trace", "/dev/full"}), 1, {"/dev/full", "No space left on device"}},
        {sim,
         Args({"--trace", scratch.Path("file/t.jsonl")}),
         1,
         {"cannot write the trace", "Not a directory"}},
        {sim, Args({"--games", "3", "--frame-rate", "0", "--trace", trace}), 0, {"games 3 "}},
        {check, Args({"--trace", scratch.Path("missing.jsonl")}), 1, {"missing.jsonl", "No such file"}},
    });
    // Cut inside the last line, as an interrupted writer leaves it.
    std::string text = Slurp(trace);
    // Guards the subtraction in the next statement. With 40 bytes, 40 - 100 would wrap round to a
    // huge unsigned count and substr would return the whole text uncut.
    ASSERT_GT(text.size(), 200u);
    std::ofstream(scratch.Path("cut.jsonl")) << text.substr(0, text.size() - 100);
    // Run directly and not through Check, because success is expected together with a notice on
    // standard error. All 3 games must still be counted although the end of the last line is gone.
    const Outcome cut = RunProgram(check, Args({"--trace", scratch.Path("cut.jsonl")}));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("last line"), std::string::npos) << cut.err;
    EXPECT_NE(cut.out.find("games 3 "), std::string::npos) << cut.out;
    // Root is not held back by permission bits, so for root the folder would be writable and the
    // expected error would not come.
    if (::geteuid() != 0) {
        // Mode 0500 allows listing and entering the folder but not creating files in it. It stays
        // empty, so Scratch can still remove it: that takes write permission on the parent folder
        // only.
        std::filesystem::create_directory(scratch.Path("locked"));
        ::chmod(scratch.Path("locked").c_str(), 0500);
        Check({{sim, Args({"--trace", scratch.Path("locked/t.jsonl")}), 1, {"Permission denied"}}});
    }
}

TEST(ProgramArguments, TheServicesRefuseBadValuesAndSayWhatIsWrong) {
    const std::string services = DS_SERVICES_BIN;
    Scratch scratch;
    std::filesystem::create_directory(scratch.Path("empty"));
    { std::ofstream(scratch.Path("empty/token-secret")); }
    ::chmod(scratch.Path("empty/token-secret").c_str(), 0600);
    // Declared here so that it outlives the table: its port must stay taken while the service
    // tries to listen on it.
    BusyPort busy;
    // Builds a launch with environment entries added to the arguments.
    auto withEnv = [](std::vector<std::string> args, std::vector<std::string> env) {
        Launch l = Args(std::move(args));
        l.env = std::move(env);
        return l;
    };
    // Port 0 lets the system choose, so the row below looks for the text only up to the colon
    // before the port number. It also expects the name localhost to be reported as 127.0.0.1.
    Launch localhost = withEnv({"--port", "0", "--bind", "localhost"}, {kSecret});
    // Without this the service would run until the 60 second limit and be killed, giving -1 where
    // the row expects 0.
    localhost.stopOnceOut = "listening on";
    // The rows with status 2 pass no secret, since the options are refused first. The entry
    // DS_TOKEN_SECRET= overrides whatever the test inherited, so that the token-secret file in the
    // state folder decides the outcome.
    Check({
        {services,
         Args({"--help"}),
         0,
         {"--bind VALUE", "--region VALUE", "DS_BIND", "0 to 65535", "256 to 16777216",
          "SECONDS is a number of seconds above 0 and at most 2592000", "LIMIT is"}},
        {services,
         Args({"--bind", "999.1.1.1"}),
         2,
         {"--bind", "IP address", "'999.1.1.1' is no IP address"}},
        {services, Args({"--bind", "::zz"}), 2, {"--bind", "IP address"}},
        {services, Args({"--region", ""}), 2, {"--region", "region name"}},
        {services, Args({"--port", "abc"}), 2, {"--port", "whole number from 0 to 65535"}},
        {services, Args({"--frobnicate"}), 2, {"unknown option --frobnicate", "--help"}},
        {services, localhost, 0, {"listening on 127.0.0.1:"}},
        {services,
         withEnv({"--port", busy.Port()}, {kSecret}),
         1,
         {"cannot listen on 127.0.0.1:" + busy.Port(), "in use"}},
        {services,
         withEnv({"--port", "0", "--state-dir", scratch.Path("empty")}, {"DS_TOKEN_SECRET="}),
         1,
         {"token-secret is empty", "delete it"}},
    });
    // The folder can be entered but holds no token-secret, so merely reading the file would say
    // that it does not exist. Permission denied comes from trying to create it. Root would
    // succeed, hence the check.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(scratch.Path("locked"));
        ::chmod(scratch.Path("locked").c_str(), 0500);
        Check({{services,
                withEnv({"--port", "0", "--state-dir", scratch.Path("locked")}, {"DS_TOKEN_SECRET="}),
                1,
                {"locked/token-secret", "Permission denied"}}});
    }
}

// Listening on every address while the allocations name loopback would leave phones on the network
// unable to reach the relay; the program warns (the warning is read here without binding beyond
// loopback).
TEST(ProgramArguments, AddressesThatListenEverywhereAreRecognised) {
    // The last spelling is the same address as :: written longer, so comparing text with a fixed
    // list of usual forms would not be enough.
    for (const char* a : {"0.0.0.0", "::", "0:0::0"}) {
        EXPECT_TRUE(ds::services::IsAnyAddress(a)) << a;
    }
    // Loopback and ordinary addresses, a host name and an empty text all have to give false, not
    // an error.
    for (const char* a : {"127.0.0.1", "::1", "192.168.1.2", "localhost", ""}) {
        EXPECT_FALSE(ds::services::IsAnyAddress(a)) << a;
    }
    // The brackets keep the colons of an IPv6 address apart from the one before the port; ::1:80
    // without them would itself read as an address.
    EXPECT_EQ(ds::services::HostAndPort("::1", 80), "[::1]:80");
    EXPECT_EQ(ds::services::HostAndPort("127.0.0.1", 80), "127.0.0.1:80");
}

#if defined(DS_FRAME_BENCH_BIN) && defined(DS_SERVICES_BENCH_BIN)
TEST(ProgramArguments, TheBenchmarksRefuseBadValuesAndSayWhatIsValid) {
    const std::string frame = DS_FRAME_BENCH_BIN, bench = DS_SERVICES_BENCH_BIN;
    const std::string matches = "a whole number from 1 to 100000";
    Launch fewFiles = Args({"--matches", "1000"});
    // The figures expected below fit three files per match plus 64: 3 * 1000 + 64 = 3064 files for
    // 1000 matches, and (256 - 64) / 3 = 64 matches for 256 files. Changing this limit or the
    // match count changes the expected words.
    fewFiles.maxFiles = 256;
    // FreePort is called while the table is being built, before the first row runs, so its port
    // has to stay unused until that row's turn. For --frames, 24 is the smallest accepted value
    // and gives a very short real run.
    Check({
        {frame, Args({"--help"}), 0, {"--frames N", "(default 2000000)"}},
        {frame, Args({"--frames", "0"}), 2, {"--frames '0'", "from 24 to"}},
        {frame, Args({"--frames", "abc"}), 2, {"--frames 'abc'", "from 24 to"}},
        {frame, Args({"--frames", "24"}), 0, {"update+late passes"}},
        {bench, Args({"--help"}), 0, {"--matches N", "--messages M", "--port P"}},
        {bench, Args({"--matches", "abc"}), 2, {"--matches 'abc'", matches}},
        {bench, Args({"--matches", "-5"}), 2, {"--matches '-5'", matches}},
        {bench, Args({"--messages", "1"}), 2, {"--messages '1'", "from 2 to"}},
        {bench, Args({"--interval", "x"}), 2, {"--interval 'x'", "from 0 to 60000"}},
        {bench, Args({"--port", FreePort(), "--matches", "2"}), 1, {"nothing listens at 127.0.0.1:"}},
        {bench,
         fewFiles,
         1,
         {"--matches 1000 needs about 3064 open files", "at most 256", "at most 64 matches"}},
    });
}
#endif

#if defined(DS_DOUBLE_SIX_BIN) && defined(DS_DOUBLE_SIX_PROXY_BIN)
// The window and the fault proxy refuse a bad command line before they open anything.
TEST(ProgramArguments, TheWindowAndTheProxyRefuseBadValuesAndSayWhatIsValid) {
    const std::string window = DS_DOUBLE_SIX_BIN, proxy = DS_DOUBLE_SIX_PROXY_BIN;
    // Nothing needs to listen on target port 1: the row only expects the proxy to open its own
    // port, chosen by the system, and to stop on SIGTERM.
    Launch proxyUp = Args({"--target", "1", "--listen", "0"});
    proxyUp.stopOnceOut = "listening on";
    // Two ways for a join code to be wrong: ABC is too short, while ABCDE1 has six characters but
    // contains a 1, which the keypad lacks. Apart from --help, every row for the window is a
    // refusal, so the test needs no display.
    Check({
        {window,
         Args({"--help"}),
         0,
         {"--autoplay one|two", "join:CODE", "--services URL", "--capture", "--size WxH"}},
        {window, Args({"--frobnicate"}), 2, {"unknown option --frobnicate", "--autoplay"}},
        {window, Args({"stray"}), 2, {"unexpected argument 'stray'"}},
        {window,
         Args({"--autoplay", "three"}),
         2,
         {"--autoplay 'three'", "one, two, host, public or join:CODE"}},
        {window, Args({"--autoplay", "join:ABC"}), 2, {"--autoplay 'join:ABC'", "6 characters"}},
        {window, Args({"--autoplay", "join:ABCDE1"}), 2, {"--autoplay 'join:ABCDE1'", "join:CODE"}},
        {window, Args({"--services", "ftp://x"}), 2, {"--services 'ftp://x'", "https://HOST[:PORT]"}},
        {window, Args({"--services", "https://"}), 2, {"--services 'https://'", "https://HOST[:PORT]"}},
        {window, Args({"--ca-file", "/nonexistent/ca.pem"}), 2, {"--ca-file '/nonexistent/ca.pem'", "PEM"}},
        {window, Args({"--fixed-step", "2"}), 2, {"--fixed-step '2'", "game seconds above 0 and at most 1"}},
        {window, Args({"--services"}), 2, {"--services needs a value", "http://HOST[:PORT]"}},
        {window, Args({"--time-scale", "0"}), 2, {"--time-scale '0'", "above 0 and at most 100"}},
        {window, Args({"--size", "10x10"}), 2, {"--size '10x10'", "W from 160 to 16384"}},
        {window, Args({"--capture", "x.png"}), 2, {"--capture 'x.png'", "T:FILE.png"}},
        {window, Args({"--capture", "lunch:x.png"}), 2, {"--capture 'lunch:x.png'", "T:FILE.png"}},
        {window, Args({"--seed"}), 2, {"--seed needs a value", "whole number"}},
        {proxy, Args({"--help"}), 0, {"--target PORT", "--stall-share S"}},
        {proxy, Args({}), 2, {"--target PORT is needed"}},
        {proxy, Args({"--target", "abc"}), 2, {"--target 'abc'", "from 1 to 65535"}},
        {proxy, Args({"--target", "1", "--gap", "5-1"}), 2, {"--gap '5-1'", "MIN <= MAX"}},
        {proxy, Args({"--target", "1", "--stall-share", "2"}), 2, {"--stall-share '2'", "from 0 to 1"}},
        {proxy, proxyUp, 0, {"listening on 127.0.0.1:"}},
    });
}
#endif

#if defined(DS_ONLINE_BENCH_BIN) && defined(DS_ONLINE_SOAK_BIN) && defined(DS_WINDOW_BENCH_BIN)
TEST(ProgramArguments, TheOnlineAndWindowBenchmarksRefuseBadValuesAndSayWhatIsValid) {
    const std::string bench = DS_ONLINE_BENCH_BIN, soak = DS_ONLINE_SOAK_BIN, window = DS_WINDOW_BENCH_BIN;
    // Nothing here plays or draws: each row is either --help or a refusal. A gap of 5-1 consists
    // of two valid numbers and is refused for their order alone.
    Check({
        {bench, Args({"--help"}), 0, {"--moves N", "--gap-ms MS"}},
        {bench, Args({"--moves", "0"}), 2, {"--moves '0'", "from 1 to 1000000"}},
        {bench, Args({"--gap-ms", "-1"}), 2, {"--gap-ms '-1'", "from 0 to 10000"}},
        {soak, Args({"--help"}), 0, {"--matches N", "--gap MIN-MAX", "(default 200)"}},
        {soak, Args({"--matches", "abc"}), 2, {"--matches 'abc'", "from 1 to 100000"}},
        {soak, Args({"--gap", "5-1"}), 2, {"--gap '5-1'", "MIN <= MAX"}},
        {soak, Args({"--stall-share", "2"}), 2, {"--stall-share '2'", "from 0 to 1"}},
        {soak, Args({"--matches"}), 2, {"--matches needs a value"}},
        {window, Args({"--help"}), 0, {"--frames N", "--first-start", "(default 300)"}},
        {window, Args({"--frames", "abc"}), 2, {"--frames 'abc'", "from 10 to 1000000"}},
        {window, Args({"--frames", "5"}), 2, {"--frames '5'", "from 10 to 1000000"}},
        {window, Args({"--frobnicate"}), 2, {"unknown option --frobnicate"}},
    });
}
#endif

#if defined(DS_SIM_BENCH_BIN)
// The games-per-second benchmark: its options, and a tiny run that prints every setting's figures
// and its trace digest.
TEST(ProgramArguments, TheSimBenchmarkRefusesBadValuesAndPrintsEverySetting) {
    const std::string bench = DS_SIM_BENCH_BIN;
    // The last row gives no seed, so seed 1 in its output is the default. The goal texts stop
    // before the closing bracket, leaving open what follows the number.
    Check({
        {bench, Args({"--help"}), 0, {"--games N", "--runs R", "--trace-games N", "(default 10000)"}},
        {bench, Args({"--games", "0"}), 2, {"--games '0'", "from 1 to 1000000"}},
        {bench, Args({"--runs", "x"}), 2, {"--runs 'x'", "from 1 to 100"}},
        {bench,
         Args({"--games", "3", "--runs", "1", "--trace-games", "2"}),
         0,
         {"mode one, frame rate 0", "mode one, 60 Hz", "mode two, frame rate 0", "(goal 5000", "(goal 800",
          "trace of 2 games (seed 1)"}},
    });
}
#endif

}  // namespace
