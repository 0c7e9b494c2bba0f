#include "run/oqSandboxWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqDeltaPatch.h"
#include "run/oqDownloadStream.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqDocumentSignature.h"
#include "tvg/tvgSettings.h"

extern char** environ;

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqcStringUtil;

namespace {

const char kRecordHeader[] = "tvg-worker 1";
const char kFetchedName[] = "fetched";
const char kOutFolder[] = "out";
constexpr oqUInt32 kHttpOk = 200;
// Exit statuses of a worker that could not report.
constexpr int kExitUsage = 2;
constexpr int kExitSandbox = 3;
constexpr int kExitSetup = 126;  // the child could not take its ids or limits before exec
constexpr int kExitExec = 127;
// Room beyond a job's deadline for the worker to report its own timeout before it is killed.
constexpr int kDeadlineGraceMs = 2000;
// A worker's status line is short; more is not read.
constexpr size_t kMaxRecord = 4096;
// Descriptors of the worker: 0 input, 1 status, 2 the agent's standard error, 3 codec, 4 program.
constexpr int kCodecFd = 3;
constexpr int kProgramFd = 4;

const char kRebuiltName[] = "rebuilt";
const char kReasonName[] = "reason";
constexpr size_t kMaxReason = 200;

const char* KindName(oqsWorkerJob::Kind kind) {
  return kind == oqsWorkerJob::FETCH ? "fetch" : kind == oqsWorkerJob::APPLY_DELTA ? "delta" : "unpack";
}

bool AddressSanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

oqUInt64 NowMs() {
  return static_cast<oqUInt64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A copy of fd numbered 100 or more, close-on-exec: the child then moves it to its place without
// overwriting another one it still has to move.
int HighCopy(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 100); }

void CloseIf(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// --- Taking the worker's folder over ----------------------------------------------------------------

// Everything below dirfd becomes this process's: regular files (one link only) and folders stay,
// owned by this process's user with modes masked (files 0755 at most, folders 0700), anything else is
// removed. Regular files are listed by their path relative to the worker's folder.
void Adopt(int dirfd, const oqString& prefix, int depth, std::vector<oqString>& files) {
  DIR* dir = fdopendir(dirfd);
  if (dir == nullptr) {
    close(dirfd);
    return;
  }
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  std::vector<oqString> names;
  while (dirent* entry = readdir(dir)) {
    const oqString name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const oqString& name : names) {
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 32) {
      const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      if (fchown(sub, uid, gid) != 0 || fchmod(sub, 0700) != 0) {
        close(sub);
        continue;
      }
      Adopt(sub, prefix + name + "/", depth + 1, files);
      continue;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const bool taken = fchown(fd, uid, gid) == 0 && fchmod(fd, st.st_mode & 0755) == 0;
        close(fd);
        if (taken) {
          files.push_back(prefix + name);
          continue;
        }
      }
    }
    unlinkat(dirfd, name.c_str(), 0);
  }
  closedir(dir);
}

void RemoveTree(int dirfd, int depth) {
  DIR* dir = fdopendir(dirfd);
  if (dir == nullptr) {
    close(dirfd);
    return;
  }
  std::vector<oqString> names;
  while (dirent* entry = readdir(dir)) {
    const oqString name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const oqString& name : names) {
    if (unlinkat(dirfd, name.c_str(), 0) == 0) continue;
    const int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0 && depth < 64) RemoveTree(sub, depth + 1);
    else if (sub >= 0) close(sub);
    unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

bool ParseRecord(const oqString& text, oqsWorkerOutcome& outcome) {
  char header[32] = {};
  unsigned version = 0;
  unsigned result = 0;
  int code = 0;
  unsigned status = 0;
  unsigned long long capped = 0;
  char end = 0;
  if (text.empty() || text.back() != '\n') return false;
  if (std::sscanf(text.c_str(), "%10s %u %u %d %u %llu%c", header, &version, &result, &code, &status, &capped, &end) !=
          7 ||
      oqString(header) + " " + std::to_string(version) != kRecordHeader || end != '\n' ||
      text.find('\n') != text.size() - 1) {
    return false;
  }
  outcome.result = result;
  outcome.transferCode = code;
  outcome.httpStatus = status;
  outcome.cappedSize = capped;
  return true;
}

}  // namespace

oqString oqsWorkerOutcome::Failure(const oqsWorkerJob& job) const {
  const char* kind = KindName(job.kind);
  if (reported) return oqString();
  if (notStarted) return oqcStringUtil::Format("[Worker][%s][not started]", kind);
  if (deadlinePassed) {
    return oqcStringUtil::Format("[Worker][%s][deadline of %u s passed]", kind, (job.timeoutMs + 999) / 1000);
  }
  if (signal != 0) return oqcStringUtil::Format("[Worker][%s][signal %d]", kind, signal);
  return oqcStringUtil::Format("[Worker][%s][exit %d]", kind, exitCode);
}

void oqfRemoveWorkerFolder(const oqString& folder) {
  if (folder.empty()) return;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) RemoveTree(fd, 0);
  rmdir(folder.c_str());
}

bool oqfRunWorker(const oqsWorkerJob& job, const oqString& workerProgram, const oqString& parentFolder,
                  oqsWorkerOutcome& outcome, oqString& folder) {
  outcome = oqsWorkerOutcome();
  folder.clear();
  oqString pattern = parentFolder + "/.tvgworker.XXXXXX";
  if (parentFolder.empty() || mkdtemp(&pattern[0]) == nullptr) {
    outcome.notStarted = true;
    return false;
  }
  folder = pattern;

  // As root the worker gets ids of its own; otherwise it keeps the caller's, which it cannot leave.
  const bool root = geteuid() == 0;
  const uid_t uid = root ? static_cast<uid_t>(tvg::settings::kWorkerUid) : geteuid();
  const gid_t gid = root ? static_cast<gid_t>(tvg::settings::kWorkerGid) : getegid();

  const oqString maxBytes = std::to_string(job.maxBytes);
  std::vector<oqString> args{"tvginst", "--sandbox-worker"};
  if (job.kind == oqsWorkerJob::FETCH) {
    args.insert(args.end(), {"fetch", job.inputFd >= 0 ? "-" : job.url, maxBytes, std::to_string(job.connectTimeoutMs),
                             std::to_string(job.lowSpeedLimit), std::to_string(job.lowSpeedTime),
                             std::to_string(job.timeoutMs), std::to_string(job.requestMethod), job.useTls ? "1" : "0"});
  } else if (job.kind == oqsWorkerJob::APPLY_DELTA) {
    args.insert(args.end(), {"apply-delta", maxBytes, std::to_string(job.memoryLimit)});
  } else {
    args.insert(args.end(), {job.kind == oqsWorkerJob::UNPACK ? "unpack" : "unpack-document", maxBytes,
                             std::to_string(job.maxItems), job.documentName.empty() ? "-" : job.documentName});
  }
  std::vector<char*> argv;
  for (oqString& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int program = open(workerProgram.c_str(), O_RDONLY | O_CLOEXEC);
  int nullfd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int pipefd[2] = {-1, -1};
  const bool ready = dirfd >= 0 && program >= 0 && nullfd >= 0 && pipe2(pipefd, O_CLOEXEC) == 0 &&
                     (!root || fchown(dirfd, uid, gid) == 0);
  int input = HighCopy(job.inputFd >= 0 ? job.inputFd : nullfd);
  int status = HighCopy(pipefd[1]);
  int codec = HighCopy(job.codecFd >= 0 ? job.codecFd : nullfd);
  int exe = HighCopy(program);
  int cwd = HighCopy(dirfd);
  CloseIf(dirfd);
  CloseIf(program);
  CloseIf(nullfd);
  CloseIf(pipefd[1]);
  if (!ready || input < 0 || status < 0 || codec < 0 || exe < 0 || cwd < 0) {
    for (int* fd : {&input, &status, &codec, &exe, &cwd, &pipefd[0]}) CloseIf(*fd);
    outcome.notStarted = true;
    return false;
  }

  // Limits: the address space (not under AddressSanitizer, whose shadow memory alone is larger), what
  // one file may grow to (a little over what the job may write), CPU time, open files, no core.
  const rlim_t fileSize = static_cast<rlim_t>(job.maxBytes + (1u << 20));
  const rlim_t cpu = tvg::settings::kWorkerCpuSeconds;
  const struct rlimit memoryLimit = {static_cast<rlim_t>(tvg::settings::kWorkerMemoryBytes),
                                     static_cast<rlim_t>(tvg::settings::kWorkerMemoryBytes)};
  const struct rlimit fileLimit = {fileSize, fileSize};
  const struct rlimit cpuLimit = {cpu, cpu + 1};
  const struct rlimit filesLimit = {tvg::settings::kWorkerOpenFiles, tvg::settings::kWorkerOpenFiles};
  const struct rlimit coreLimit = {0, 0};
  const bool limitMemory = !AddressSanitized();
  char** envp = environ;

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the agent has other threads.
    if (dup2(input, 0) < 0 || dup2(status, 1) < 0 || dup2(codec, kCodecFd) < 0 || dup2(exe, kProgramFd) < 0 ||
        fchdir(cwd) != 0) {
      _exit(kExitSetup);
    }
    if ((limitMemory && setrlimit(RLIMIT_AS, &memoryLimit) != 0) || setrlimit(RLIMIT_FSIZE, &fileLimit) != 0 ||
        setrlimit(RLIMIT_CPU, &cpuLimit) != 0 || setrlimit(RLIMIT_NOFILE, &filesLimit) != 0 ||
        setrlimit(RLIMIT_CORE, &coreLimit) != 0) {
      _exit(kExitSetup);
    }
    if (root && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)) {
      _exit(kExitSetup);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
      _exit(kExitSetup);
    }
    if (syscall(SYS_close_range, kProgramFd + 1, ~0u, 0) != 0) {
      for (int fd = kProgramFd + 1; fd < 1024; ++fd) close(fd);
    }
    fcntl(kProgramFd, F_SETFD, FD_CLOEXEC);
    syscall(SYS_execveat, kProgramFd, "", argv.data(), envp, AT_EMPTY_PATH);
    _exit(kExitExec);
  }
  for (int* fd : {&input, &status, &codec, &exe, &cwd}) CloseIf(*fd);
  if (pid < 0) {
    CloseIf(pipefd[0]);
    outcome.notStarted = true;
    return false;
  }

  // The status line, then the worker's end, both before the deadline.
  const oqUInt64 deadline = NowMs() + job.timeoutMs + kDeadlineGraceMs;
  oqString record;
  bool reading = true;
  while (reading) {
    const oqUInt64 now = NowMs();
    if (now >= deadline) break;
    pollfd p = {pipefd[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<oqUInt64>(deadline - now, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reading = false;
    } else if (record.size() < kMaxRecord) {
      record.append(buffer, static_cast<size_t>(n));
    }
  }
  CloseIf(pipefd[0]);
  int waitStatus = 0;
  bool ended = false;
  while (!ended) {
    const pid_t r = waitpid(pid, &waitStatus, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ended = r == pid;
      break;
    }
    if (NowMs() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
      outcome.deadlinePassed = true;
      ended = true;
      break;
    }
    usleep(5000);
  }

  if (!outcome.deadlinePassed) {
    if (WIFSIGNALED(waitStatus)) {
      outcome.signal = WTERMSIG(waitStatus);
    } else if (WIFEXITED(waitStatus)) {
      outcome.exitCode = WEXITSTATUS(waitStatus);
      outcome.reported = outcome.exitCode == 0 && ParseRecord(record, outcome);
    }
  }
  // The worker is gone and with it every process of its ids this run made: its folder holds what it
  // left, which becomes the agent's before anything of it is looked at.
  oqfTakeOverWorkerFolder(folder, outcome.files);
  return outcome.reported;
}

void oqfTakeOverWorkerFolder(const oqString& folder, std::vector<oqString>& files) {
  const int taken = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (taken < 0) return;
  if (fchown(taken, geteuid(), getegid()) == 0 && fchmod(taken, 0700) == 0) {
    Adopt(taken, oqString(), 0, files);
  } else {
    close(taken);
  }
}

// --- The worker side ----------------------------------------------------------------------------------

bool oqfInstallWorkerFilter() {
  // Unknown calls fail with EPERM rather than kill: a library that probes for a feature falls back.
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (ctx == nullptr) return false;
  static const int kAllowed[] = {
      // memory, threads, signals, time
      SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
      SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
      SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(membarrier),
      SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
      SCMP_SYS(tgkill), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(exit),
      SCMP_SYS(exit_group), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
      SCMP_SYS(time), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(getrandom), SCMP_SYS(uname),
      SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getresuid),
      SCMP_SYS(getresgid), SCMP_SYS(getrlimit), SCMP_SYS(sysinfo), SCMP_SYS(restart_syscall),
      // files: what the ids allow, in the worker's folder and the system's read-only data
      SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(pwrite64),
      SCMP_SYS(lseek), SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(stat), SCMP_SYS(lstat),
      SCMP_SYS(statx), SCMP_SYS(statfs), SCMP_SYS(fstatfs), SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(fcntl),
      SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(unlink),
      SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
      SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(fsync), SCMP_SYS(fdatasync), SCMP_SYS(getdents64),
      SCMP_SYS(getcwd), SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(access), SCMP_SYS(faccessat),
      SCMP_SYS(faccessat2), SCMP_SYS(chmod), SCMP_SYS(fchmod), SCMP_SYS(fchmodat), SCMP_SYS(umask),
      SCMP_SYS(utimensat), SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(futimesat),
      SCMP_SYS(fadvise64), SCMP_SYS(pipe), SCMP_SYS(pipe2), SCMP_SYS(eventfd2),
      // the network
      SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(getsockname),
      SCMP_SYS(getpeername), SCMP_SYS(getsockopt), SCMP_SYS(setsockopt), SCMP_SYS(sendto), SCMP_SYS(recvfrom),
      SCMP_SYS(sendmsg), SCMP_SYS(recvmsg), SCMP_SYS(sendmmsg), SCMP_SYS(recvmmsg), SCMP_SYS(shutdown),
      SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6), SCMP_SYS(epoll_create1),
      SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait), SCMP_SYS(epoll_pwait),
  };
  bool ok = true;
  for (int call : kAllowed) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
  // Threads only: a new process (which would outlive the worker's wait) is refused.
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
  // clone3's flags cannot be inspected: "not implemented" makes the C library use clone.
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // Limits may be read, never raised.
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0)) == 0;
  // Terminal and socket queries only.
  for (unsigned long request : {static_cast<unsigned long>(FIONREAD), static_cast<unsigned long>(FIONBIO),
                                static_cast<unsigned long>(TCGETS)}) {
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, request)) == 0;
  }
  // What no worker ever does ends it.
  for (int call : {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
                   SCMP_SYS(process_vm_writev), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(setuid), SCMP_SYS(setgid),
                   SCMP_SYS(setresuid), SCMP_SYS(setresgid), SCMP_SYS(mount), SCMP_SYS(unshare), SCMP_SYS(setns)}) {
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, call, 0) == 0;
  }
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

namespace {

bool ParseNumber(const char* text, oqUInt64& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

[[noreturn]] void Report(oqUInt32 result, int code, oqUInt32 status, oqUInt64 capped) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%s %u %d %u %" PRIu64 "\n", kRecordHeader, result, code, status,
                              capped);
  ssize_t written = 0;
  while (written < n) {
    const ssize_t w = write(1, line + written, static_cast<size_t>(n - written));
    if (w <= 0) _exit(kExitSandbox);
    written += w;
  }
  // No exit handlers: nothing the codec or the transfer left behind runs after the report.
  _exit(0);
}

// Copies fd into a new file name, at most maxBytes; total tells how much came (more than maxBytes
// when it stopped there).
bool CopyInto(int fd, const char* name, oqUInt64 maxBytes, oqUInt64* total = nullptr) {
  const int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  std::vector<char> buffer(256u << 10);
  oqUInt64 count = 0;
  bool ok = true;
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    count += static_cast<oqUInt64>(n);
    if (count > maxBytes) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (total != nullptr) *total = count;
  return close(out) == 0 && ok;
}

// A local source the agent opened: copied from standard input, at most maxBytes.
[[noreturn]] void CopyInput(oqUInt64 maxBytes) {
  oqUInt64 total = 0;
  if (CopyInto(0, kFetchedName, maxBytes, &total)) Report(0, 0, 0, 0);
  Report(1, 0, 0, total > maxBytes ? total : 0);
}

// argv: url maxBytes connectTimeoutMs lowSpeedLimit lowSpeedTime timeoutMs requestMethod useTls
[[noreturn]] void Fetch(char** argv) {
  oqUInt64 maxBytes, connectMs, lowLimit, lowTime, timeoutMs, method, tls;
  if (!ParseNumber(argv[1], maxBytes) || !ParseNumber(argv[2], connectMs) || !ParseNumber(argv[3], lowLimit) ||
      !ParseNumber(argv[4], lowTime) || !ParseNumber(argv[5], timeoutMs) || !ParseNumber(argv[6], method) ||
      !ParseNumber(argv[7], tls)) {
    _exit(kExitUsage);
  }
  const oqString url = argv[0];
  if (url == "-") CopyInput(maxBytes);

  oq::cmn::oqcHttpClient client;
  auto applyBounds = [&] {
    if (tls != 0) {
      client.SetUseSSL(true);
      client.SetSSLMode(true, true);
    }
    // The whole transfer ends at the deadline, however fast bytes keep coming.
    client.SetTimeout(static_cast<oqUInt32>(timeoutMs));
    client.SetConnectTimeout(static_cast<oqUInt32>(connectMs));
    client.SetLowSpeedLimit(static_cast<oqUInt32>(lowLimit), static_cast<oqUInt32>(lowTime));
    client.SetMaxReceiveSize(maxBytes);
  };
  const oqUInt64 started = NowMs();
  oqcDownloadStream stream;
  // Read-write, created when missing: the stream's option word.
  constexpr oqUInt32 kReadWriteCreate = 514;
  stream.Open(kFetchedName, kReadWriteCreate);
  applyBounds();
  oqUInt32 code = 0;
  if (method == REQUEST_POST || method == REQUEST_POST_THEN_GET) {
    client.DoPost(url, "", &stream, code);
  } else if (method == REQUEST_GET) {
    client.DoGet(url, "", &stream, code);
  } else {
    _exit(kExitUsage);
  }
  oqUInt32 status = client.GetResponseCode();
  stream.Close();
  if (status == kHttpOk && code == 0) Report(0, 0, status, 0);
  if (method == REQUEST_POST_THEN_GET) {
    const oqUInt64 spent = NowMs() - started;
    unlink(kFetchedName);
    stream.Open(kFetchedName, kReadWriteCreate);
    client.ResetOpt();
    applyBounds();
    // The two requests share the job's deadline.
    client.SetTimeout(static_cast<oqUInt32>(timeoutMs > spent ? timeoutMs - spent : 1));
    client.SetConnectTimeout(static_cast<oqUInt32>(connectMs));
    code = 0;
    client.DoGet(url, "", &stream, code);
    status = client.GetResponseCode();
    stream.Close();
    if (status == kHttpOk && code == 0) Report(0, 0, status, 0);
  }
  Report(1, static_cast<int>(code), status, status == kHttpOk ? client.GetCappedSize() : 0);
}

// Collects the items a test run of the codec reports, writing nothing.
class ItemLister : public oqcExtractCallback {
 public:
  std::vector<std::pair<oqUInt32, oqString>> items;  // index, name

  oq::cmn::oqInt32 Reset() override {
    items.clear();
    return oqcExtractCallback::Reset();
  }
  oq::cmn::oqInt32 SkipItem(oqUInt32 index, const oqString& name, oq::cmn::oqUInt64) override {
    items.emplace_back(index, name);
    return 0;
  }
};

// argv: kind maxBytes maxItems documentName
[[noreturn]] void Unpack(bool document, char** argv) {
  oqUInt64 maxBytes, maxItems;
  if (!ParseNumber(argv[0], maxBytes) || !ParseNumber(argv[1], maxItems)) _exit(kExitUsage);
  const oqString documentName = argv[2];
  oq::cmn::oqcZip archive;
  oqcOpenCallback openCallback;
  oqcExtractCallback extractCallback;
  if (archive.Init("/proc/self/fd/3") != 0 || mkdir(kOutFolder, 0700) != 0) Report(1, 0, 0, 0);
  archive.SetArchiveFormat(oq::cmn::ARCHIVE_FORMAT_7Z);
  archive.SetPassword(oqString(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                               tvg::settings::kArchivePasswordSize));
  archive.SetOpenCallback(&openCallback);
  extractCallback.maxBytes = maxBytes;
  extractCallback.maxItems = static_cast<oqUInt32>(maxItems);
  // The codec opens its input by name: the archive the agent handed over becomes a file of the
  // worker's own (reopening the agent's descriptor by name would need the agent's rights).
  const oqString input = "archive";
  if (!CopyInto(0, input.c_str(), maxBytes + (1u << 19))) Report(1, 0, 0, 0);
  const oqString folder = oqString(kOutFolder) + "/";
  if (!document) {
    archive.SetExtractCallback(&extractCallback);
    Report(archive.Extract(input, folder) == 0 ? 0 : 1, 0, 0, 0);
  }
  // A document archive holds exactly its document and, at most, the document's signature: only
  // those are written, and nothing for any other archive.
  ItemLister lister;
  archive.SetExtractCallback(&lister);
  archive.SetTestMode(1);
  const int listed = archive.Extract(input, folder);
  archive.SetTestMode(0);
  if (listed != 0 || documentName == "-") Report(1, 0, 0, 0);
  const oqString signatureName = documentName + kDocumentSignatureSuffix;
  std::vector<oqUInt32> indices;
  bool seenDocument = false;
  bool seenSignature = false;
  for (const auto& item : lister.items) {
    bool* seen = item.second == documentName ? &seenDocument : item.second == signatureName ? &seenSignature : nullptr;
    if (seen == nullptr || *seen) Report(1, 0, 0, 0);  // anything else, or a name twice
    *seen = true;
    indices.push_back(item.first);
  }
  if (!seenDocument) Report(1, 0, 0, 0);
  archive.SetExtractCallback(&extractCallback);
  Report(archive.ExtractIndex(input, folder, indices) == 0 ? 0 : 1, 0, 0, 0);
}

// argv: expectedSize memoryLimit. The delta on standard input, the base on descriptor 3; the result,
// no larger than expectedSize, into "rebuilt". The agent digests the result itself.
[[noreturn]] void ApplyDelta(char** argv) {
  oqUInt64 expectedSize, memoryLimit;
  if (!ParseNumber(argv[0], expectedSize) || !ParseNumber(argv[1], memoryLimit)) _exit(kExitUsage);
  const int out = open(kRebuiltName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) Report(1, 0, 0, 0);
  oqString digest, why;
  const bool applied =
      oqfApplyDelta(kCodecFd, 0, out, expectedSize, static_cast<std::size_t>(memoryLimit), digest, why);
  if (!applied) {
    // Why, for the agent's note: one short line in a file of the worker's folder.
    const int reason = open(kReasonName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (reason >= 0) {
      const ssize_t ignored = write(reason, why.data(), std::min<size_t>(why.size(), kMaxReason));
      (void)ignored;
      close(reason);
    }
  }
  Report(applied && close(out) == 0 ? 0 : 1, 0, 0, 0);
}

}  // namespace

int oqfSandboxWorkerMain(int argc, char** argv) {
  // Nothing from the network or an archive is looked at before the filter is in place.
  if (!oqfInstallWorkerFilter()) return kExitSandbox;
  if (argc < 1) return kExitUsage;
  const oqString kind = argv[0];
  if (kind == "fetch" && argc == 9) Fetch(argv + 1);
  if (kind == "unpack" && argc == 4) Unpack(false, argv + 1);
  if (kind == "unpack-document" && argc == 4) Unpack(true, argv + 1);
  if (kind == "apply-delta" && argc == 3) ApplyDelta(argv + 1);
  return kExitUsage;
}
