#pragma once

// The programs a services benchmark starts (the server, Redis and its nodes, the echo server,
// redis-cli): started quiet, stopped and waited for, and stopped on the way out when the run is
// interrupted.

#include <string>
#include <vector>

namespace ds::bench {

// Starts a program, held to `cpus` when given, with its standard error dropped. With `port`, the
// port is read from the first line it prints ("... listening on 127.0.0.1:PORT"; 0 when there is
// none); without, its standard output is dropped too. Its process id, -1 when it cannot start.
int Spawn(const std::vector<std::string>& args, int* port = nullptr, const std::vector<int>& cpus = {});
// Ends a child (SIGTERM) and waits for it; nothing for a pid of 0 or less.
void Stop(int pid);
// Forgets a child that ended and was waited for elsewhere.
void Reaped(int pid);
// Stops every child still running.
void StopAll();
// From now on SIGINT and SIGTERM stop the children before the bench ends.
void StopChildrenOnSignals();
// Runs a program to its end and returns what it printed on standard output (its standard input
// and error are /dev/null).
std::string RunAndRead(const std::vector<std::string>& args);

// A loopback port that is free now.
int FreePort();
// Whether something accepts connections at 127.0.0.1:port.
bool Answers(int port);
// Answers, tried every 25 ms for up to `ms` milliseconds.
bool WaitForPort(int port, int ms);
// Holds this process (and what it starts from now on) to the CPUs; true with none.
bool PinTo(const std::vector<int>& cpus);

}  // namespace ds::bench
