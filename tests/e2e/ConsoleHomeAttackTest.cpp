// The console user against the files a signed policy places under "$loghome$". Each case runs the
// real agent as root in a private namespace where the console user is real, and the user attacks
// with its own uid: through setpriv, or from a forked child that took its credentials and races the
// agent with inotify. The agent runs under `timeout`, so a run the user could hang fails the case
// instead of holding it.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/BuildSettings.h"
#include "support/ConsoleHome.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::AsUser;
using tvgtest::Delivery;
using tvgtest::Exists;
using tvgtest::kConsoleUid;
using tvgtest::ManifestEntry;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::UserChild;
using tvgtest::WriteFile;

namespace {

// A run takes well under a second here; one that has not ended by then is stuck.
const char kRunLimit[] = "30";
constexpr int kAttackWaitMs = 30000;

void RunOk(const std::string& command) {
  const auto result = RunCommand(command, true);
  ASSERT_EQ(0, result.status) << command << "\n" << result.output;
}

// The content of a small regular file; a note otherwise, so that a FIFO or a huge file left by an
// attack is never opened or read by the test itself.
std::string Content(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "<missing>";
  if (!S_ISREG(info.st_mode)) return "<not a regular file>";
  if (info.st_size > (1 << 20)) return "<" + std::to_string(info.st_size) + " bytes>";
  return ReadFile(path);
}

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

// Waits for an inotify event on what `watched` names (a folder's entries, or a file); true with the
// event's name (empty for a file's own events) once one of mask arrives for `name` (any when empty).
bool AwaitEvent(int fd, const std::string& name) {
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    struct pollfd ready {fd, POLLIN, 0};
    if (poll(&ready, 1, kAttackWaitMs) != 1) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (name.empty() || (event->len > 0 && name == event->name)) return true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

// An attack that waits, as the console user, for an inotify event and then acts. Start returns once
// the watch is in place, so the agent started after it cannot slip by.
class RaceAttack {
 public:
  RaceAttack(const std::string& watched, uint32_t mask, const std::string& name, std::function<bool()> act)
      : watched_(watched), mask_(mask), name_(name), act_(std::move(act)) {}

  void Start() {
    ASSERT_EQ(0, pipe(ready_));
    child_ = std::make_unique<UserChild>(kConsoleUid, [this] {
      close(ready_[0]);
      const int fd = inotify_init1(IN_CLOEXEC);
      const bool watching = fd >= 0 && inotify_add_watch(fd, watched_.c_str(), mask_) >= 0;
      const char state = watching ? 'w' : 'x';
      if (write(ready_[1], &state, 1) != 1 || !watching) return 2;
      close(ready_[1]);
      return AwaitEvent(fd, name_) && act_() ? 0 : 1;
    });
    close(ready_[1]);
    char state = 0;
    ASSERT_EQ(1, read(ready_[0], &state, 1));
    close(ready_[0]);
    ASSERT_EQ('w', state) << "no watch on " << watched_;
  }

  // 0 when the event came and the attack was made.
  int Join() { return child_ ? child_->Join() : -1; }

 private:
  std::string watched_;
  uint32_t mask_;
  std::string name_;
  std::function<bool()> act_;
  int ready_[2] = {-1, -1};
  std::unique_ptr<UserChild> child_;
};

class ConsoleHomeAttack : public ::testing::Test {
 protected:
  // The outer run runs the case again inside the namespace; there the console user's home (its own,
  // 0755) is ready and Inside() is true.
  void SetUp() override {
    bool skipped = false;
    std::string why;
    if (!tvgtest::InsideConsoleNamespace(outer_, true, skipped, why)) {
      if (skipped) GTEST_SKIP() << "no private mount namespace: " << why;
      return;
    }
    inside_ = true;
    dir_ = tvgtest::ConsoleTestFolder();
    home_ = dir_ + "/home";
    RunOk("chmod 755 " + dir_ + " && mkdir -p " + home_ + "/app && chown -R " + std::to_string(kConsoleUid) + ":" +
          std::to_string(kConsoleUid) + " " + home_);
    product_ = std::make_unique<Product>(dir_ + "/product", tvgtest::BuildKeys());
  }

  bool Inside() const { return inside_; }

  // The delivery's archive on file://.
  void Publish(Delivery& file) {
    WriteFile(dir_ + "/site/" + file.name + ".7z", file.archive);
    file.source = "file://" + dir_ + "/site/" + file.name + ".7z";
  }

  // The agent run as root, killed if it has not ended within kRunLimit seconds (status 137).
  tvgtest::CommandResult RunBounded() {
    return RunCommand("timeout -s KILL " + std::string(kRunLimit) + " " + ShellQuote(*product_ / "tvginst"), true);
  }

  std::string User(const std::string& relative) const { return home_ + "/" + relative; }

  TempDir outer_;
  bool inside_ = false;
  std::string dir_;
  std::string home_;
  std::unique_ptr<Product> product_;
};

TEST_F(ConsoleHomeAttack, AFolderPutAtTheDestinationDuringItsInstallNeverBlocksLaterRuns) {
  if (!Inside()) return;
  product_->Install();
  RunOk(AsUser(kConsoleUid, "printf 'old tool' > " + User("app/tool")));
  Delivery tool("tool", "new tool", "$loghome$/app/tool", 3, tvgtest::ArchivePassword());
  Delivery engine("engine", "the product's engine", dir_ + "/installed/engine", 3, tvgtest::ArchivePassword());
  Publish(tool);
  Publish(engine);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", tool.Xml() + engine.Xml())));

  // As soon as the backup appears, the user puts a non-empty folder where the new file is to go.
  const std::string dest = User("app/tool");
  RaceAttack attack(User("app"), IN_CREATE | IN_MOVED_TO, "tool.velm.bak", [dest] {
    return unlink(dest.c_str()) == 0 && mkdir(dest.c_str(), 0755) == 0 &&
           close(open((dest + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0;
  });
  attack.Start();
  const auto first = RunBounded();
  ASSERT_EQ(0, attack.Join()) << "the attack was not made";
  EXPECT_EQ(0, first.status) << first.output;

  // The user's entry alone is lost: the product's file is installed and nothing is left to recover.
  EXPECT_EQ(engine.content, ReadFile(engine.destination)) << product_->ErrorLog();
  EXPECT_FALSE(Exists(*product_ / "tvginst.jnl"));
  EXPECT_TRUE(Exists(dest + "/x"));
  EXPECT_NE(std::string::npos, product_->ErrorLog().find("[DestPath][" + dest + "], [Home][skipped]"))
      << product_->ErrorLog();

  // A later policy without the user's entry runs as usual.
  Delivery later("later", "a later engine", dir_ + "/installed/later", 3, tvgtest::ArchivePassword());
  Publish(later);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", later.Xml())));
  const auto second = RunBounded();
  EXPECT_EQ(0, second.status) << second.output;
  EXPECT_EQ(later.content, ReadFile(later.destination)) << product_->ErrorLog();
  EXPECT_EQ(std::string::npos, product_->ErrorLog().find("[Recover]")) << product_->ErrorLog();
}

TEST_F(ConsoleHomeAttack, AFolderInTheWayOfARollBackNeverKeepsTheJournalForLaterRuns) {
  if (!Inside()) return;
  product_->Install();
  RunOk(AsUser(kConsoleUid, "printf 'old tool' > " + User("app/tool")));
  // The service fails after the user's tool is in place (the product's second file cannot go where a
  // plain file stands in the way of its folder), so the tool is rolled back.
  WriteFile(dir_ + "/blocker", "a file, not a folder");
  Delivery tool("tool", "new tool", "$loghome$/app/tool", 3, tvgtest::ArchivePassword());
  Delivery stuck("stuck", "cannot be installed", dir_ + "/blocker/engine", 3, tvgtest::ArchivePassword());
  Publish(tool);
  Publish(stuck);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", tool.Xml() + stuck.Xml())));

  // Once the backup exists, the user puts a non-empty folder under the name the restore goes through.
  const std::string swap = User("app/tool.velm.swap");
  RaceAttack attack(User("app"), IN_CREATE | IN_MOVED_TO, "tool.velm.bak", [swap] {
    return mkdir(swap.c_str(), 0755) == 0 &&
           close(open((swap + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0;
  });
  attack.Start();
  const auto first = RunBounded();
  ASSERT_EQ(0, attack.Join()) << "the attack was not made";
  EXPECT_EQ(0, first.status) << first.output;
  EXPECT_FALSE(Exists(*product_ / "tvginst.jnl"));
  EXPECT_NE(std::string::npos, product_->ErrorLog().find("[RollBack][skipped][DestPath][" + User("app/tool") + "]"))
      << product_->ErrorLog();

  // Nothing is left to recover: later runs install as usual.
  Delivery later("later", "a later engine", dir_ + "/installed/later", 3, tvgtest::ArchivePassword());
  Publish(later);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", later.Xml())));
  const auto second = RunBounded();
  EXPECT_EQ(0, second.status) << second.output;
  EXPECT_EQ(later.content, ReadFile(later.destination)) << product_->ErrorLog();
  EXPECT_EQ(std::string::npos, product_->ErrorLog().find("[Recover]")) << product_->ErrorLog();
}

TEST_F(ConsoleHomeAttack, ALinkedFolderOfAHomeEntryHoldsUpNeitherTheProductNorItsState) {
  if (!Inside()) return;
  product_->Install();
  // The user's link from its home to a folder of root's: the user cannot write there, so neither
  // can the agent's work in the home folder.
  const std::string elsewhere = dir_ + "/elsewhere";
  RunOk("mkdir -p " + elsewhere + " && chmod 755 " + elsewhere);
  RunOk(AsUser(kConsoleUid, "ln -s " + elsewhere + " " + User(".tvg")));
  Delivery tool("tool", "for the user", "$loghome$/.tvg/tool", 3, tvgtest::ArchivePassword());
  Delivery engine("engine", "the product's engine", dir_ + "/installed/engine", 3, tvgtest::ArchivePassword());
  Publish(tool);
  Publish(engine);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", tool.Xml() + engine.Xml())));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const auto outcome = RunBounded();
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_EQ(engine.content, ReadFile(engine.destination)) << product_->ErrorLog();
    // The run is on record as a success, with the product's file among those it changed.
    const std::string status = ReadFile(*product_ / "tvgstatus.txt");
    EXPECT_NE(std::string::npos, status.find("result ok\n")) << status;
    EXPECT_FALSE(Exists(elsewhere + "/tool"));
    EXPECT_FALSE(Exists(*product_ / "tvginst.jnl"));
    EXPECT_NE(std::string::npos, product_->ErrorLog().find("[DestPath][" + User(".tvg/tool") + "], [Home][skipped]"))
        << product_->ErrorLog();
  }
}

TEST_F(ConsoleHomeAttack, AFifoRenamedOverABigFileAsItIsOpenedNeverHangsTheRun) {
  if (!Inside()) return;
  product_->Install();
  const std::string data = User("app/data");
  RunOk(AsUser(kConsoleUid, "truncate -s 2G " + data + " && mkfifo " + User("app/fifo")));
  Delivery file("data", "new data", "$loghome$/app/data", 2, tvgtest::ArchivePassword());
  Publish(file);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", file.Xml())));

  const std::string fifo = User("app/fifo");
  RaceAttack attack(data, IN_OPEN, "", [fifo, data] { return rename(fifo.c_str(), data.c_str()) == 0; });
  attack.Start();
  const auto first = RunBounded();
  ASSERT_EQ(0, attack.Join()) << "the attack was not made";
  EXPECT_EQ(0, first.status) << first.output;
  EXPECT_EQ(file.content, Content(data)) << product_->ErrorLog();

  // Nothing holds the run lock: the next run is no "another run in progress".
  const auto second = RunBounded();
  EXPECT_EQ(0, second.status) << second.output;
  EXPECT_EQ(std::string::npos, product_->ErrorLog().find("[Run][another run in progress]"));
}

TEST_F(ConsoleHomeAttack, AnInstalledFileGrownToATebibyteIsReplacedWithoutBeingRead) {
  if (!Inside()) return;
  product_->Install();
  Delivery file("data", "new data", "$loghome$/app/data", 2, tvgtest::ArchivePassword());
  Publish(file);
  product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", file.Xml())));
  ASSERT_EQ(0, RunBounded().status);
  ASSERT_EQ(file.content, Content(User("app/data")));

  RunOk(AsUser(kConsoleUid, "truncate -s 1T " + User("app/data")));
  const auto outcome = RunBounded();
  EXPECT_EQ(0, outcome.status) << outcome.output;
  EXPECT_EQ(file.content, Content(User("app/data"))) << product_->ErrorLog();
}

TEST_F(ConsoleHomeAttack, AManifestPlantedBesideAVersionedFileIsNeverRead) {
  if (!Inside()) return;
  // Version 2 of the user's tool is published; whether the installed one is older decides whether it
  // is fetched at all. It is fetched when the run logs that the unpacked file has no manifest to
  // vouch for it (the product lies outside its default folder), and not fetched otherwise.
  const std::string installed = "tool 1";
  Delivery tool("tool", "tool 2", "$loghome$/app/tool", 1, tvgtest::ArchivePassword());
  tool.version = "2.0.0.0";
  Publish(tool);
  const std::string planted = User("app/tvginfo.oqc");
  const auto claim = [&](const char* version) {
    return tvgtest::Seal(tvgtest::ManifestXml({{"tool", tvgtest::Sha256Hex(installed), version, ""}}, "/", "product"));
  };
  const struct {
    const char* what;
    const char* productSays;  // the product's own manifest: the installed tool's version
    std::string plant;        // "" for a sparse gibibyte, else the sealed manifest the user plants
    bool fetched;
  } cases[] = {
      {"a sparse gibibyte", "1.0.0.0", "", true},
      {"a sealed manifest that claims version 9", "1.0.0.0", claim("9.0.0.0"), true},
      {"a sealed manifest that claims version 1 of a current tool", "2.0.0.0", claim("1.0.0.0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    product_->Install({{"../home/app/tool", tvgtest::Sha256Hex(installed), c.productSays, ""}});
    product_->WritePolicy(PolicyXml("<retryCount>1</retryCount>", Service("s", tool.Xml())));
    std::remove((*product_ / "tvgerr.oqt").c_str());
    RunOk(AsUser(kConsoleUid, "rm -f " + planted + " && printf '" + installed + "' > " + User("app/tool")));
    if (c.plant.empty()) {
      RunOk(AsUser(kConsoleUid, "truncate -s 1G " + planted));
    } else {
      WriteFile(planted, c.plant);
      RunOk("chown " + std::to_string(kConsoleUid) + ":" + std::to_string(kConsoleUid) + " " + planted);
    }
    const auto outcome = RunBounded();
    EXPECT_EQ(0, outcome.status) << outcome.output;
    const bool fetched = product_->ErrorLog().find(User("app/tool") + "]:not integrity") != std::string::npos;
    EXPECT_EQ(c.fetched, fetched) << product_->ErrorLog();
    EXPECT_EQ(installed, ReadFile(User("app/tool")));
  }
}

}  // namespace
