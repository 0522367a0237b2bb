#pragma once

// POSIX only: the processes of one child's run, for a cancel that must end all of them. On Linux
// (process_tree_linux.cpp) they are hunted in /proc; elsewhere (process_tree_posix.cpp) a cancel
// reaches the child's process group alone.

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zv::platform::detail {

// A mark of a run, set in its child's environment, which every process the child starts inherits:
// an entry NAME=value, empty where nothing looks for it.
std::string make_run_mark();

// This process's environment for a child, with the run's mark in place of any inherited one. The
// entries point into environ and into mark.
std::vector<char*> environment_with_mark(std::string& mark);

// What the runner knows of a started child.
struct RunIdentity {
    pid_t child = -1;         // also the id of its process group
    std::vector<ino_t> pipes; // of its output, none when it is not captured
    std::string mark;
};

// The processes of a run that a cancel has found so far.
class RunProcesses {
  public:
    explicit RunProcesses(RunIdentity run);
    ~RunProcesses();
    RunProcesses(const RunProcesses&) = delete;
    RunProcesses& operator=(const RunProcesses&) = delete;

    // Sends sig to the child's process group and to every process of the run not found before.
    // Returns how many live ones it found. Sets failure when the group cannot be signalled for
    // another reason than its end.
    std::size_t find_and_signal(int sig, std::string& failure);
    // Sends sig to every process found before that still runs.
    void signal_all(int sig);
    bool all_ended() const;

  private:
    struct Held;
    static void send(const Held& held, int sig);
    static bool ended(const Held& held);

    RunIdentity run_;
    std::vector<Held> held_;
};

} // namespace zv::platform::detail
