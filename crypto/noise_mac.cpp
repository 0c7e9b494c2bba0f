// The noise source. Samples are hashed one by one into the pool, so nothing depends on their content or
// on which of them are available: a missing /dev/urandom or command only leaves its share out.
#include "noise_mac.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "noise_mac_internal.h"
#include "sha_u.h"
#include "tv_util.h"

extern char** environ;

namespace {

const char* const commandList[] = {
    "/bin/df -a",
    "/bin/ps -efjlMv",
    "/bin/launchctl list",
    "/usr/sbin/sysctl -a",
    "/usr/bin/uptime",
};

TvNoiseSource g_noise_source = nullptr;

void AddAndWipe(void* sample, uint32_t len, uint8_t* pool, uint32_t pool_len) {
  AddToNoisePool(static_cast<const uint8_t*>(sample), len, pool, pool_len);
  tv_wipe(sample, len);
}

// Splits a command line of the list into words at spaces (the commands hold no quoting or other shell
// syntax, so a shell would run the same program with the same arguments). Returns the word count.
unsigned SplitWords(char* line, char** words, unsigned capacity) {
  unsigned count = 0;
  char* p = line;
  while (*p != '\0' && count + 1 < capacity) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    words[count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  words[count] = nullptr;
  return count;
}

// Starts the command's program directly (no shell in between) and returns its standard output as a
// stream, or null when it cannot be started. The child's standard error goes to /dev/null: the module
// never writes to the caller's streams.
FILE* OpenCommand(const char* command, pid_t* pid) {
  char line[256];
  if (strlen(command) >= sizeof line) return nullptr;
  strcpy(line, command);
  char* argv[16];
  if (SplitWords(line, argv, sizeof argv / sizeof argv[0]) == 0) return nullptr;

  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return nullptr;
  }
  FILE* stream = fdopen(fds[0], "r");
  if (stream == nullptr) {
    close(fds[0]);
    while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return stream;
}

void CloseCommand(FILE* stream, pid_t pid) {
  fclose(stream);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The samples that do not come from commands, in their order.
void AddProcessSamples(uint8_t* pool, uint32_t pool_len) {
  int32_t pid = int32_t(getpid());
  AddAndWipe(&pid, sizeof pid, pool, pool_len);
  int32_t ppid = int32_t(getppid());
  AddAndWipe(&ppid, sizeof ppid, pool, pool_len);
  uint32_t gid = uint32_t(getgid());
  AddAndWipe(&gid, sizeof gid, pool, pool_len);
  struct timeval now;
  memset(&now, 0, sizeof now);
  gettimeofday(&now, nullptr);
  AddAndWipe(&now, sizeof now, pool, pool_len);
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  getrusage(RUSAGE_SELF, &usage);
  AddAndWipe(&usage, sizeof usage, pool, pool_len);

  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd > 0) {
    uint8_t bytes[64] = {0};
    const ssize_t got = read(fd, bytes, sizeof bytes);
    (void)got;  // the whole buffer is mixed in whatever the read returned
    AddAndWipe(bytes, sizeof bytes, pool, pool_len);
    close(fd);
  } else if (fd == 0) {
    close(fd);
  }
}

const unsigned kCommands = sizeof commandList / sizeof commandList[0];

struct PoolSet {
  uint8_t* const* pools;
  uint32_t pool_len;
};

void AddLineToPool(void* context, uint32_t gathering, const char* line, uint32_t len) {
  const PoolSet* set = static_cast<const PoolSet*>(context);
  AddToNoisePool(reinterpret_cast<const uint8_t*>(line), len, set->pools[gathering], set->pool_len);
}

}  // namespace

void TvSetNoiseSource(TvNoiseSource source) { g_noise_source = source; }

int AddToNoisePool(const uint8_t* sample, uint32_t sample_len, uint8_t* pool, uint32_t pool_len) {
  if (pool == nullptr || pool_len < NOISE_POOL_BYTES) return -1;
  uint8_t digest[64];
  hash_SHA512(sample, sample_len, digest, sizeof digest);
  for (uint32_t i = 0; i < NOISE_POOL_BYTES; ++i) pool[i] ^= digest[i];
  tv_wipe(digest, sizeof digest);
  return 0;
}

namespace {

// Commands started for some gatherings and not read yet.
struct StartedCommands {
  uint32_t total = 0;
  FILE** streams = nullptr;
  pid_t* children = nullptr;
};

bool StartCommands(const char* const* commands, uint32_t command_count, uint32_t gatherings, StartedCommands* out) {
  const uint32_t total = command_count * gatherings;
  out->total = total;
  out->streams = static_cast<FILE**>(calloc(total == 0 ? 1 : total, sizeof(FILE*)));
  out->children = static_cast<pid_t*>(calloc(total == 0 ? 1 : total, sizeof(pid_t)));
  if (out->streams == nullptr || out->children == nullptr) {
    free(out->streams);
    free(out->children);
    out->streams = nullptr;
    out->children = nullptr;
    out->total = 0;
    return false;
  }
  for (uint32_t i = 0; i < total; ++i) out->streams[i] = OpenCommand(commands[i % command_count], &out->children[i]);
  return true;
}

// Reads every started command to its end in the order started (a null sink drops the lines), reaps it
// and releases the set.
void ReadCommands(StartedCommands* started, uint32_t command_count, TvNoiseLineSink sink, void* context) {
  char line[1024];
  for (uint32_t i = 0; i < started->total; ++i) {
    if (started->streams[i] == nullptr) continue;
    while (fgets(line, sizeof line, started->streams[i]) != nullptr) {
      if (sink != nullptr) sink(context, i / command_count, line, uint32_t(strlen(line)));
      tv_wipe(line, sizeof line);
    }
    CloseCommand(started->streams[i], started->children[i]);
  }
  tv_wipe(line, sizeof line);
  free(started->streams);
  free(started->children);
  started->streams = nullptr;
  started->children = nullptr;
  started->total = 0;
}

}  // namespace

struct TvNoiseGathering {
  StartedCommands commands;
};

int GatherCommandOutput(const char* const* commands, uint32_t command_count, uint32_t gatherings,
                        TvNoiseLineSink sink, void* context) {
  // Every command of every gathering starts at once and they run side by side; the output is then read
  // gathering by gathering, command by command in the list's order, each command's lines in their own
  // order, so each gathering sees exactly the lines a run of its own would give it. A command that is
  // not being read yet waits once its pipe is full, so nothing is lost.
  StartedCommands started;
  if (!StartCommands(commands, command_count, gatherings, &started)) return -1;
  ReadCommands(&started, command_count, sink, context);
  return 0;
}

int GetNoiseMany(uint8_t* const* pools, uint32_t pool_count, uint32_t pool_len) {
  if (g_noise_source != nullptr) {
    for (uint32_t i = 0; i < pool_count; ++i) g_noise_source(pools[i], pool_len);
    return 0;
  }
  for (uint32_t i = 0; i < pool_count; ++i) AddProcessSamples(pools[i], pool_len);
  PoolSet set = {pools, pool_len};
  return GatherCommandOutput(commandList, kCommands, pool_count, &AddLineToPool, &set);
}

int GetNoise(uint8_t* pool, uint32_t pool_len) {
  if (g_noise_source != nullptr) return g_noise_source(pool, pool_len);
  uint8_t* pools[] = {pool};
  GetNoiseMany(pools, 1, pool_len);
  return 0;
}

TvNoiseGathering* StartNoise() {
  if (g_noise_source != nullptr) return nullptr;
  TvNoiseGathering* gathering = static_cast<TvNoiseGathering*>(calloc(1, sizeof(TvNoiseGathering)));
  if (gathering == nullptr) return nullptr;
  if (!StartCommands(commandList, kCommands, 1, &gathering->commands)) {
    free(gathering);
    return nullptr;
  }
  return gathering;
}

int FinishNoise(TvNoiseGathering* gathering, uint8_t* pool, uint32_t pool_len) {
  if (gathering == nullptr) return GetNoise(pool, pool_len);
  if (g_noise_source != nullptr) {
    DiscardNoise(gathering);
    return g_noise_source(pool, pool_len);
  }
  AddProcessSamples(pool, pool_len);
  uint8_t* pools[] = {pool};
  PoolSet set = {pools, pool_len};
  ReadCommands(&gathering->commands, kCommands, &AddLineToPool, &set);
  free(gathering);
  return 0;
}

void DiscardNoise(TvNoiseGathering* gathering) {
  if (gathering == nullptr) return;
  ReadCommands(&gathering->commands, kCommands, nullptr, nullptr);
  free(gathering);
}
