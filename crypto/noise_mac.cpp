// The noise source. Samples are hashed one by one into the pool, so nothing depends on their content or
// on which of them are available: a missing /dev/urandom or command only leaves its share out.
#include "noise_mac.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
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

// Runs the command line through /bin/sh and returns its standard output as a stream, or null when it
// cannot be started. The child's standard error goes to /dev/null: the module never writes to the
// caller's streams.
FILE* OpenCommand(const char* command, pid_t* pid) {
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
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
  const int rc = posix_spawn(pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return nullptr;
  }
  FILE* stream = fdopen(fds[0], "r");
  if (stream == nullptr) {
    close(fds[0]);
    waitpid(*pid, nullptr, 0);
  }
  return stream;
}

void CloseCommand(FILE* stream, pid_t pid) {
  fclose(stream);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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

int GetNoise(uint8_t* pool, uint32_t pool_len) {
  if (g_noise_source != nullptr) return g_noise_source(pool, pool_len);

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

  // All five commands start at once and run side by side; their output is then read command by command
  // in the list's order, each command's lines in their own order. A command that is not being read yet
  // waits once its pipe is full, so nothing is lost.
  const unsigned kCommands = sizeof commandList / sizeof commandList[0];
  FILE* streams[kCommands] = {nullptr};
  pid_t children[kCommands] = {0};
  for (unsigned i = 0; i < kCommands; ++i) streams[i] = OpenCommand(commandList[i], &children[i]);
  char line[1024];
  for (unsigned i = 0; i < kCommands; ++i) {
    if (streams[i] == nullptr) continue;
    while (fgets(line, sizeof line, streams[i]) != nullptr) {
      AddToNoisePool(reinterpret_cast<const uint8_t*>(line), uint32_t(strlen(line)), pool, pool_len);
      tv_wipe(line, sizeof line);
    }
    CloseCommand(streams[i], children[i]);
  }
  tv_wipe(line, sizeof line);
  return 0;
}
