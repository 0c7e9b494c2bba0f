#include "run/oqSandboxWorker.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>

#include "oq/cmn/oqDurableFile.h"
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
constexpr int kExitSetup = 126;  // the host or a job could not take its ids, limits or descriptors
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

// --- The worker host ----------------------------------------------------------------------------------

// Messages between the agent and its worker host, one per datagram of a SOCK_SEQPACKET pair.
//   agent -> host: "<file size limit>\0<job word>\0..." with four descriptors: input, status pipe,
//                  codec (or base), the job's folder
//   host -> agent: "started" with a pidfd of the job's process, or "failed"
//   host -> agent: "ended <wait status>" once that process has ended and the host has reaped it
constexpr int kJobFds = 4;
constexpr size_t kMaxMessage = 65536;  // a job's words: a URL of up to some 64 KB

// One message with count descriptors (none when count is 0).
bool SendMessage(int socket, const oqString& text, const int* fds = nullptr, int count = 0) {
  iovec io = {const_cast<char*>(text.data()), text.size()};
  msghdr message = {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kJobFds)] = {};
  if (count > 0 && count <= kJobFds) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(count));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(count));
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * static_cast<size_t>(count));
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

// One message and the descriptors it carried (close-on-exec, numbered above the job's descriptor 3, at
// most maxFds; any beyond are closed). The byte count, 0 at the peer's end, -1 on an error or a cut message.
ssize_t ReceiveMessage(int socket, char* buffer, size_t size, int* fds, int maxFds, int& fdCount) {
  fdCount = 0;
  iovec io = {buffer, size};
  msghdr message = {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kJobFds)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      const int high = fdCount < maxFds ? fcntl(fd, F_DUPFD_CLOEXEC, kCodecFd + 1) : -1;
      close(fd);
      if (high >= 0) fds[fdCount++] = high;
    }
  }
  if (n > 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) n = -1;
  return n;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void PidfdKill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Whether the process behind pidfd ended within ms.
bool WaitGone(int pidfd, int ms) {
  pollfd p = {pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The agent's side of its worker host: started on the first job, kept for the process's life, started
// again after it ended or was stopped. Jobs go to it one at a time.
class WorkerHost {
 public:
  ~WorkerHost() {
    if (owner_ == getpid()) Stop();
  }

  std::mutex& mutex() { return mutex_; }
  int socket() const { return socket_; }

  // A running host of program with these ids, started when there is none (preparing the codec once
  // when prepare is set).
  bool Ready(const oqString& program, bool root, uid_t uid, gid_t gid, bool prepare) {
    if (owner_ != getpid()) {
      // A forked copy of the agent holds its parent's host, never its own: forget it, close nothing
      // the parent still uses but the copy of the socket.
      if (socket_ >= 0) close(socket_);
      socket_ = -1;
      pid_ = -1;
      owner_ = getpid();
    }
    if (pid_ > 0) {
      int status;
      if (program == program_ && uid == uid_ && gid == gid_ && waitpid(pid_, &status, WNOHANG) == 0) return true;
      Stop();
    }
    return Start(program, root, uid, gid, prepare);
  }

  // Ends the host: it leaves when its socket closes, or is killed; either way it is reaped here.
  void Stop() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      int status;
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        ended = r == pid_ || (r < 0 && errno != EINTR);
        if (!ended) usleep(2000);
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
    pid_ = -1;
  }

 private:
  bool Start(const oqString& program, bool root, uid_t uid, gid_t gid, bool prepare) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    int programFd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    int nullfd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int hostEnd = HighCopy(pair[1]);
    int out = HighCopy(nullfd);
    int exe = HighCopy(programFd);
    CloseIf(pair[1]);
    CloseIf(programFd);
    CloseIf(nullfd);
    if (hostEnd < 0 || out < 0 || exe < 0) {
      for (int* fd : {&hostEnd, &out, &exe, &pair[0]}) CloseIf(*fd);
      return false;
    }
    // Limits every job inherits: the address space (not under AddressSanitizer, whose shadow memory
    // alone is larger), open files, no core. Each job sets its own file size and CPU time limits.
    const struct rlimit memoryLimit = {static_cast<rlim_t>(tvg::settings::kWorkerMemoryBytes),
                                       static_cast<rlim_t>(tvg::settings::kWorkerMemoryBytes)};
    const struct rlimit filesLimit = {tvg::settings::kWorkerOpenFiles, tvg::settings::kWorkerOpenFiles};
    const struct rlimit coreLimit = {0, 0};
    const bool limitMemory = !AddressSanitized();
    char arg0[] = "tvginst", arg1[] = "--sandbox-worker", arg2[] = "serve", arg2Plain[] = "serve-plain";
    char* argv[] = {arg0, arg1, prepare ? arg2 : arg2Plain, nullptr};
    char** envp = environ;

    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec: the agent has other threads.
      if (dup2(hostEnd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, kCodecFd) < 0 || dup2(exe, kProgramFd) < 0 ||
          chdir("/") != 0) {
        _exit(kExitSetup);
      }
      if ((limitMemory && setrlimit(RLIMIT_AS, &memoryLimit) != 0) || setrlimit(RLIMIT_NOFILE, &filesLimit) != 0 ||
          setrlimit(RLIMIT_CORE, &coreLimit) != 0) {
        _exit(kExitSetup);
      }
      if (root && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)) {
        _exit(kExitSetup);
      }
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(kExitSetup);
      if (syscall(SYS_close_range, kProgramFd + 1, ~0u, 0) != 0) {
        for (int fd = kProgramFd + 1; fd < 1024; ++fd) close(fd);
      }
      fcntl(kProgramFd, F_SETFD, FD_CLOEXEC);
      syscall(SYS_execveat, kProgramFd, "", argv, envp, AT_EMPTY_PATH);
      _exit(kExitExec);
    }
    for (int* fd : {&hostEnd, &out, &exe}) CloseIf(*fd);
    if (pid < 0) {
      CloseIf(pair[0]);
      return false;
    }
    pid_ = pid;
    socket_ = pair[0];
    owner_ = getpid();
    program_ = program;
    uid_ = uid;
    gid_ = gid;
    return true;
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int socket_ = -1;
  pid_t owner_ = 0;
  oqString program_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

WorkerHost& Host() {
  static WorkerHost host;
  return host;
}

// Waits, until deadline, for the host's next message; 1 with it, 0 when the host is gone, -1 past the
// deadline.
int AwaitMessage(int socket, oqUInt64 deadline, oqString& text, int& fd) {
  fd = -1;
  for (;;) {
    const oqUInt64 now = NowMs();
    if (now >= deadline) return -1;
    pollfd p = {socket, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<oqUInt64>(deadline - now, 1000)));
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;
    char buffer[256];
    int fds[1];
    int count = 0;
    const ssize_t n = ReceiveMessage(socket, buffer, sizeof buffer - 1, fds, 1, count);
    if (n <= 0) {
      if (count > 0) close(fds[0]);
      return 0;
    }
    text.assign(buffer, static_cast<size_t>(n));
    if (count > 0) fd = fds[0];
    return 1;
  }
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

  // The job: what one of its files may grow to (a little over what the job may write), then its words.
  const oqString maxBytes = std::to_string(job.maxBytes);
  std::vector<oqString> words{std::to_string(job.maxBytes + (1u << 20))};
  if (job.kind == oqsWorkerJob::FETCH) {
    words.insert(words.end(), {"fetch", job.inputFd >= 0 ? "-" : job.url, maxBytes, std::to_string(job.connectTimeoutMs),
                               std::to_string(job.lowSpeedLimit), std::to_string(job.lowSpeedTime),
                               std::to_string(job.timeoutMs), std::to_string(job.requestMethod), job.useTls ? "1" : "0"});
  } else if (job.kind == oqsWorkerJob::APPLY_DELTA) {
    words.insert(words.end(), {"apply-delta", maxBytes, std::to_string(job.memoryLimit)});
  } else {
    words.insert(words.end(), {job.kind == oqsWorkerJob::UNPACK ? "unpack" : "unpack-document", maxBytes,
                               std::to_string(job.maxItems), job.documentName.empty() ? "-" : job.documentName});
  }
  oqString payload;
  for (const oqString& word : words) {
    if (word.find('\0') != oqString::npos) {
      outcome.notStarted = true;
      return false;
    }
    payload += word;
    payload += '\0';
  }

  int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int nullfd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int pipefd[2] = {-1, -1};
  const bool ready = dirfd >= 0 && nullfd >= 0 && payload.size() < kMaxMessage && pipe2(pipefd, O_CLOEXEC) == 0 &&
                     (!root || fchown(dirfd, uid, gid) == 0);
  const int fds[kJobFds] = {job.inputFd >= 0 ? job.inputFd : nullfd, pipefd[1],
                            job.codecFd >= 0 ? job.codecFd : nullfd, dirfd};

  WorkerHost& host = Host();
  std::lock_guard<std::mutex> lock(host.mutex());
  const oqUInt64 deadline = NowMs() + job.timeoutMs + kDeadlineGraceMs;
  int pidfd = -1;
  // A host that ended since the last job (or cannot take this one) is started again, once, and then
  // without preparing the codec: a host that died preparing it would die again.
  for (int attempt = 0; ready && pidfd < 0 && attempt < 2; ++attempt) {
    if (!host.Ready(workerProgram, root, uid, gid, attempt == 0)) break;
    oqString reply;
    int fd = -1;
    if (SendMessage(host.socket(), payload, fds, kJobFds) && AwaitMessage(host.socket(), deadline, reply, fd) == 1 &&
        reply == "started" && fd >= 0) {
      pidfd = fd;
      break;
    }
    if (fd >= 0) close(fd);
    host.Stop();
  }
  CloseIf(dirfd);
  CloseIf(nullfd);
  CloseIf(pipefd[1]);
  if (pidfd < 0) {
    CloseIf(pipefd[0]);
    outcome.notStarted = true;
    oqfTakeOverWorkerFolder(folder, outcome.files);
    return false;
  }

  // The status line, until the host says the job's process has ended and been reaped; then whatever
  // of the line is still in the pipe.
  oqString record;
  bool reading = true;
  int ended = 0;  // 1: "ended" came, 0: the host is gone, -1: the deadline passed
  oqString endedText;
  for (;;) {
    const oqUInt64 now = NowMs();
    if (now >= deadline) {
      ended = -1;
      break;
    }
    pollfd p[2] = {{host.socket(), POLLIN, 0}, {reading ? pipefd[0] : -1, POLLIN, 0}};
    const int count = poll(p, 2, static_cast<int>(std::min<oqUInt64>(deadline - now, 1000)));
    if (count < 0 && errno != EINTR) break;
    if (count <= 0) continue;
    if (p[1].revents != 0) {
      char buffer[512];
      const ssize_t n = read(pipefd[0], buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        reading = false;
      } else if (n > 0 && record.size() < kMaxRecord) {
        record.append(buffer, static_cast<size_t>(n));
      }
    }
    if (p[0].revents != 0) {
      int fd = -1;
      ended = AwaitMessage(host.socket(), now + 1000, endedText, fd);
      if (fd >= 0) close(fd);
      break;
    }
  }
  if (ended == 1) {
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    char buffer[512];
    ssize_t n;
    while (record.size() < kMaxRecord && (n = read(pipefd[0], buffer, sizeof buffer)) > 0) {
      record.append(buffer, static_cast<size_t>(n));
    }
  }
  CloseIf(pipefd[0]);

  int waitStatus = 0;
  if (ended == 1 && std::sscanf(endedText.c_str(), "ended %d", &waitStatus) == 1) {
    if (WIFSIGNALED(waitStatus)) {
      outcome.signal = WTERMSIG(waitStatus);
    } else if (WIFEXITED(waitStatus)) {
      outcome.exitCode = WEXITSTATUS(waitStatus);
      outcome.reported = outcome.exitCode == 0 && ParseRecord(record, outcome);
    }
  } else {
    // Past the deadline, or the host gone: the job's process is killed and waited for; a host that
    // does not then say so is stopped, and the next job starts a new one.
    PidfdKill(pidfd);
    WaitGone(pidfd, kDeadlineGraceMs);
    int fd = -1;
    if (ended != -1 || AwaitMessage(host.socket(), NowMs() + kDeadlineGraceMs, endedText, fd) != 1) host.Stop();
    if (fd >= 0) close(fd);
    if (ended == -1) {
      outcome.deadlinePassed = true;
    } else {
      outcome.signal = SIGKILL;
    }
  }
  close(pidfd);
  // The job's process has ended: its folder holds what it left, which becomes the agent's before
  // anything of it is looked at.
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

namespace {

// The host's filter: what its jobs need, and what the host itself does to start and end them.
bool InstallHostFilter() {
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
      // the host: a process per job, its limits and folder, waiting for it, ending it
      SCMP_SYS(clone), SCMP_SYS(wait4), SCMP_SYS(kill), SCMP_SYS(pidfd_open), SCMP_SYS(prctl), SCMP_SYS(prlimit64),
      SCMP_SYS(fchdir), SCMP_SYS(close_range),
      // a filter may only be added (each job's, on top of this one)
      SCMP_SYS(seccomp),
  };
  bool ok = true;
  for (int call : kAllowed) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
  // clone3's flags cannot be inspected: "not implemented" makes the C library use clone.
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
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

// A job's filter, on top of the host's: it takes back what only the host needs. A job starts no
// process, signals no process but its own, changes no limit and waits for nothing.
bool InstallJobFilter() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return false;
  const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
  bool ok = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_NE, 0)) == 0;
  for (int call : {SCMP_SYS(wait4), SCMP_SYS(kill), SCMP_SYS(pidfd_open), SCMP_SYS(prctl), SCMP_SYS(fchdir),
                   SCMP_SYS(close_range), SCMP_SYS(seccomp)}) {
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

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
  if (n <= 0 || !oq::cmn::oqfWriteAll(1, line, static_cast<oqUInt64>(n))) _exit(kExitSandbox);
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
    ok = oq::cmn::oqfWriteAll(out, buffer.data(), static_cast<oqUInt64>(n));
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
  // The codec opens its input by name. The archive the agent handed over is opened again through
  // this process's own descriptor when the file's modes let the worker read it (the agent's folders
  // stay closed to it either way); otherwise it becomes a file of the worker's own.
  const oqUInt64 maxArchive = maxBytes + (1u << 19);
  oqString input = "/proc/self/fd/0";
  struct stat st;
  const int reopened = open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool direct = reopened >= 0 && fstat(reopened, &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<oqUInt64>(st.st_size) <= maxArchive;
  if (reopened >= 0) close(reopened);
  if (!direct) {
    input = "archive";
    if (!CopyInto(0, input.c_str(), maxArchive)) Report(1, 0, 0, 0);
  }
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

// Runs a job's words (kind, then its arguments); never returns.
[[noreturn]] void RunJob(std::vector<oqString>& words) {
  std::vector<char*> argv;
  for (oqString& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const size_t argc = words.size();
  const oqString kind = argc > 0 ? words[0] : oqString();
  if (kind == "fetch" && argc == 9) Fetch(argv.data() + 1);
  if (kind == "unpack" && argc == 4) Unpack(false, argv.data() + 1);
  if (kind == "unpack-document" && argc == 4) Unpack(true, argv.data() + 1);
  if (kind == "apply-delta" && argc == 3) ApplyDelta(argv.data() + 1);
  _exit(kExitUsage);
}

// A job's process, just forked from the host: its descriptors to their places, its own limits and
// filter, then the job. It dies with the host.
[[noreturn]] void StartJob(pid_t host, const int (&fds)[kJobFds], oqUInt64 fileSize, std::vector<oqString>& words) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != host) _exit(kExitSetup);
  // The received descriptors are numbered 4 or more: moving them to 0, 1 and 3 overwrites none of
  // them (0 was the host's socket, which the job never holds).
  if (dup2(fds[0], 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[2], kCodecFd) < 0 || fchdir(fds[3]) != 0) {
    _exit(kExitSetup);
  }
  if (syscall(SYS_close_range, kCodecFd + 1, ~0u, 0) != 0) {
    for (int fd = kCodecFd + 1; fd < 1024; ++fd) close(fd);
  }
  const rlim_t cpu = tvg::settings::kWorkerCpuSeconds;
  const struct rlimit fileLimit = {static_cast<rlim_t>(fileSize), static_cast<rlim_t>(fileSize)};
  const struct rlimit cpuLimit = {cpu, cpu + 1};
  if (setrlimit(RLIMIT_FSIZE, &fileLimit) != 0 || setrlimit(RLIMIT_CPU, &cpuLimit) != 0) _exit(kExitSetup);
  // Nothing from the network or an archive is looked at before the filter is in place.
  if (!InstallJobFilter()) _exit(kExitSandbox);
  RunJob(words);
}

// Loads the codec in the host and derives its key for the archive password, once: every job's process
// forked after that finds both (the codec is the same file, so loading it there reuses this mapping)
// and skips the derivation for archives encrypted the usual way. The host runs only the codec's own
// code on the built-in password here, never a job's input.
void PrepareCodec(int codecFd) {
  static oq::cmn::oqcZip* codec = nullptr;
  if (codec != nullptr) return;
  codec = new oq::cmn::oqcZip();
  if (codec->Init("/proc/self/fd/" + std::to_string(codecFd)) != 0) return;
  codec->SetPassword(oqString(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                              tvg::settings::kArchivePasswordSize));
  codec->PrepareKey();
}

// The host: one job at a time from the agent on descriptor 0, each in a process of its own, forked
// from this one, which never looks at a job's input. It leaves when the agent closes its end (and then
// kills a job still running).
[[noreturn]] void Serve(bool prepare) {
  const pid_t self = getpid();
  {
    // The transfer library's global set-up (the TLS library's among it) once, for every job forked
    // from here.
    oq::cmn::oqcHttpClient setUp;
  }
  for (;;) {
    static char buffer[kMaxMessage];
    int fds[kJobFds];
    int count = 0;
    const ssize_t n = ReceiveMessage(0, buffer, sizeof buffer, fds, kJobFds, count);
    if (n <= 0) _exit(0);
    std::vector<oqString> words;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      const size_t end = static_cast<size_t>(std::find(buffer + at, buffer + n, '\0') - buffer);
      if (end == static_cast<size_t>(n)) break;  // a word without its end: the message is refused below
      words.emplace_back(buffer + at, end - at);
      at = end + 1;
    }
    oqUInt64 fileSize = 0;
    pid_t pid = -1;
    if (count == kJobFds && words.size() >= 2 && buffer[n - 1] == '\0' && ParseNumber(words[0].c_str(), fileSize)) {
      words.erase(words.begin());
      if (prepare && (words[0] == "unpack" || words[0] == "unpack-document")) PrepareCodec(fds[2]);
      pid = fork();
      if (pid == 0) StartJob(self, fds, fileSize, words);
    }
    for (int i = 0; i < count; ++i) close(fds[i]);
    const int pidfd = pid > 0 ? PidfdOpen(pid) : -1;
    if (pidfd < 0) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      if (!SendMessage(0, "failed")) _exit(0);
      continue;
    }
    const bool told = SendMessage(0, "started", &pidfd, 1);
    // Until the job's process ends, or the agent is gone (then it is ended too).
    bool agentGone = !told;
    while (!agentGone) {
      pollfd p[2] = {{pidfd, POLLIN, 0}, {0, POLLRDHUP, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) break;
      if ((p[1].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) agentGone = true;
      if ((p[0].revents & POLLIN) != 0) break;
    }
    if (agentGone) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (agentGone || !SendMessage(0, "ended " + std::to_string(status))) _exit(0);
  }
}

}  // namespace

int oqfSandboxWorkerMain(int argc, char** argv) {
  const bool plain = argc == 1 && std::strcmp(argv[0], "serve-plain") == 0;
  if (argc != 1 || (!plain && std::strcmp(argv[0], "serve") != 0)) return kExitUsage;
  // The host never reads a job's input; its memory and descriptors are not another process's to open.
  if (!InstallHostFilter() || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return kExitSandbox;
  Serve(!plain);
}
