/*
 * Lends out another user's rights by forking a child that gives up root for good, so the agent's
 * own process keeps its credentials throughout. The credentials are looked up in the parent, and
 * the child then needs only system calls to take them on. A yes/no job reports through the child's
 * exit status; an opened descriptor travels back over a socket pair. In both cases the parent
 * waits with a deadline, so work that hangs on something in the home folder cannot hang the agent.
 */
#include "install/oqUserSide.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"

using oq::cmn::oqString;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcSafePath;

namespace {

const char kLogHomeToken[] = "$loghome$";
// A child that has not ended by then is stuck on something the user arranged: it is killed.
constexpr int kChildDeadlineMs = 30000;
constexpr int kMaxGroups = 256;

// The supplementary groups of the account that owns uid, when it has a password entry.
std::vector<gid_t> GroupsOf(uid_t uid, gid_t gid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  std::vector<gid_t> groups(kMaxGroups);
  int count = kMaxGroups;
  // The call fails when the account has more than 256 groups; the user then runs with no
  // supplementary groups, not a partial list.
  if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) return {};
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

// Takes the user's credentials; raw system calls, as the forked child has one thread only.
bool BecomeUser(const oqsUserCredentials& user) {
  // Groups go first, then gid, then uid: once the uid is no longer root, the kernel refuses the
  // other two changes. An empty list is still set, since it clears the groups inherited from the
  // agent.
  if (::syscall(SYS_setgroups, user.groups.size(), user.groups.empty() ? nullptr : user.groups.data()) != 0) {
    return false;
  }
  if (::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0) return false;
  if (::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) return false;
  return ::geteuid() == user.uid && ::getegid() == user.gid;
}

long NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the child; kills it past the deadline. True when it exited with status 0.
bool Reap(pid_t child) {
  const long deadline = NowMs() + kChildDeadlineMs;
  // Short jobs are noticed quickly and long ones cost little: the pause doubles from 50 us up to
  // 12800 us, the first value not below 10000.
  long pauseUs = 50;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return false;
    if (NowMs() > deadline) {
      ::kill(child, SIGKILL);
      // A killed child must still be collected, or it would stay behind as a zombie.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    const struct timespec pause {0, pauseUs * 1000};
    ::nanosleep(&pause, nullptr);
    if (pauseUs < 10000) pauseUs *= 2;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SendDescriptor(int socket, int fd) {
  // The descriptor is ancillary data and rides on one real byte, which is why both ends expect a
  // result of 1.
  char byte = 0;
  struct iovec data {&byte, 1};
  union {
    struct cmsghdr align;
    char space[CMSG_SPACE(sizeof(int))];
  } control {};
  struct msghdr message {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

int ReceiveDescriptor(int socket) {
  char byte = 0;
  struct iovec data {&byte, 1};
  union {
    struct cmsghdr align;
    char space[CMSG_SPACE(sizeof(int))];
  } control {};
  struct msghdr message {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.space;
  message.msg_controllen = sizeof control.space;
  // The receiver never blocks, and the new descriptor is close-on-exec from the start.
  if (::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return -1;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
      return fd;
    }
  }
  return -1;
}

}  // namespace

bool oqfIsInConsoleHome(const oqString& normalisedPath, oqsUserCredentials& user, bool& switchTo) {
  switchTo = false;
  oqString home;
  if (!oqcSafePath::Normalise(oqcPathUtil::GetMaskPath(kLogHomeToken), home) || home == "/") return false;
  // The slash keeps siblings out: with home "/home/u", the path "/home/u2/x" starts with
  // "/home/u2", not "/home/u/". The home folder itself does not match either.
  if (normalisedPath.compare(0, home.size() + 1, home + "/") != 0) return false;
  // The home folder's owner is the user whose rights apply there; the password entry only names it.
  struct stat status {};
  if (::lstat(home.c_str(), &status) != 0) return true;
  if (status.st_uid == ::geteuid() || ::geteuid() != 0) return true;
  user.uid = status.st_uid;
  user.gid = status.st_gid;
  user.groups = GroupsOf(user.uid, user.gid);
  switchTo = true;
  return true;
}

bool oqfRunAsUser(const oqsUserCredentials& user, const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    // Work is skipped unless the credentials were taken. _exit leaves the parent's exit handlers
    // and copied stdio buffers alone.
    _exit(BecomeUser(user) && work() ? 0 : 1);
  }
  return Reap(child);
}

int oqfOpenAsUser(const oqsUserCredentials& user, const std::function<int()>& open) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return -1;
  }
  if (child == 0) {
    ::close(pair[0]);
    if (!BecomeUser(user)) _exit(1);
    const int fd = open();
    _exit(fd >= 0 && SendDescriptor(pair[1], fd) ? 0 : 1);
  }
  ::close(pair[1]);
  // Reaping first is possible because the small datagram stays queued after the child ends, and
  // the descriptor in it stays open.
  const bool sent = Reap(child);
  const int fd = sent ? ReceiveDescriptor(pair[0]) : -1;
  ::close(pair[0]);
  return fd;
}
