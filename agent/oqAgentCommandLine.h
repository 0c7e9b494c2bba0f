// tvginst's command line. A run takes no arguments; --help, --version and --status print and exit
// without touching the product, --exit-status runs as the service does, and anything else is refused,
// so that a mistyped option never starts an update as root.
#pragma once

enum oqeAgentCommand {
  AGENT_RUN = 0,          // no arguments: one run, exit status 0 whatever happened
  AGENT_EXIT = 1,         // printed the usage or the version, or refused the arguments: exit with *status
  AGENT_STATUS = 2,       // print the last run's outcome (json: as JSON)
  AGENT_EXIT_STATUS = 3,  // one run, its outcome as the exit status
};

// For a process started with arguments (argc > 1). --help and --version print on standard output
// (status 0); anything not understood prints the usage on standard error (status 2).
oqeAgentCommand oqfParseArguments(int argc, char** argv, bool& json, int& status);

// Prints the outcome the last run recorded in agentFolder (ending in '/'): 0 when it succeeded, 1 when
// it failed, 3 when no run recorded one or the record cannot be read.
int oqfPrintRunStatus(const char* agentFolder, bool json);
