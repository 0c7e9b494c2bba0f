// Running the real agent with one injected fault: strace makes the chosen system call fail with an
// error, or kills the agent when it reaches it, at the given occurrences.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/ProductFixture.h"

namespace tvge2e {

using tvgtest::Product;
using tvgtest::RunOutcome;

struct Fault {
  std::string syscall;             // strace's system call set: "rename", "write,pwrite64", ...
  std::string action;              // "KILL" (instead of the call), or an errno name such as "EIO"
  std::string when;                // strace's when= expression: "3", "2..3", "1+"
  std::vector<std::string> paths;  // only calls on these paths count (none: every call); strace
                                   // matches a call relative to a folder (renameat) by the folder
};

bool HaveStrace();

// Runs the product's agent under the fault (bounded to two minutes).
RunOutcome RunUnderFault(const Product& product, const Fault& fault);

// Runs the product's agent until a process of it is held at the fault's call (its action is not
// used), runs whileHeld there, then kills the agent and every process it started (status 128 + 9).
// When the call never comes, the run's own outcome, and whileHeld does not run.
RunOutcome HoldAtCall(const Product& product, const Fault& fault, const std::function<void()>& whileHeld);

// How often each process of an ordinary run of the agent makes a call of the set: the largest
// count of any one process, which is the number of injection points for that set.
int CountCalls(const Product& product, const std::string& syscalls);

// Names in folder left by an unfinished replacement: ".velm." files, the journal, temporary files.
std::vector<std::string> Leftovers(const std::string& folder);

}  // namespace tvge2e
