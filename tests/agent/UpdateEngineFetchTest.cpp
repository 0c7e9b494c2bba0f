// Fetching into local files: file:// copies, HTTP against a real nginx, HTTPS with verification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "run/oqDownloadStream.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/HttpsSuite.h"
#include "support/NginxServer.h"
#include "support/OpenSslReference.h"
#include "support/PrivateMounts.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

std::string FetchError(const std::string& url, unsigned code, unsigned status, const std::string& path) {
  return "[Url][" + url + "][CUrl_error][" + std::to_string(code) + "][HTTP_Code][" + std::to_string(status) +
         "]:[FilePath][" + path + "]";
}

TEST(UpdateEngineFetch, FileUrlsAreCopied) {
  tvgtest::EngineSandbox sandbox;
  oqcUpdateEngine& engine = sandbox.engine();
  const TempDir& dir = sandbox.dir();
  WriteFile(dir / "pub/a b.bin", "content");
  WriteFile(dir / "pub/folder/x", "x");
  WriteFile(dir / "local/occupied/x", "x");

  EXPECT_EQ(0u, engine.Fetch("file://" + dir / "pub/a b.bin", dir / "local/new/a.bin"));
  EXPECT_EQ("content", ReadFile(dir / "local/new/a.bin"));
  EXPECT_EQ(0u, engine.Fetch("FILE://" + dir / "pub/a b.bin", dir / "local/new/a.bin"));  // overwritten
  EXPECT_EQ("", engine.GetLastError());

  const struct {
    std::string url;
    std::string local;
    std::string error;
  } failures[] = {
      {"file://" + dir / "pub/missing", dir / "local/m", "[Url][" + dir / "pub/missing" + "][file not exist]"},
      {"file://" + dir / "pub/folder", dir / "local/f", "[Url][" + dir / "pub/folder" + "][file not exist]"},
      {"file://" + dir / "pub/a b.bin", dir / "local/occupied",
       "[Url][" + dir / "pub/a b.bin" + "]:[FilePath][" + dir / "local/occupied" + "][file not copy]"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.url);
    engine.lastError.clear();
    EXPECT_EQ(1u, engine.Fetch(failure.url, failure.local));
    EXPECT_EQ(failure.error, engine.GetLastError());
  }
}

class UpdateEngineHttpFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new tvgtest::NginxServer();
    if (server_->Start()) server_->PutFile("files/a.bin", "served bytes");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->IsRunning()) << server_->Error(); }

  static tvgtest::NginxServer* server_;
  tvgtest::EngineSandbox sandbox_;
};
tvgtest::NginxServer* UpdateEngineHttpFetch::server_ = nullptr;

TEST_F(UpdateEngineHttpFetch, OnlyStatus200CountsAndPostFallsBackToGet) {
  const struct {
    const char* name;
    unsigned method;
    const char* path;
    unsigned result;
    unsigned status;  // in the message when the fetch fails
    std::vector<std::string> requests;
    const char* body;  // the local file's content on success
  } cases[] = {
      {"POST refused, GET served", 3, "/files/a.bin", 0, 0, {"POST 405", "GET 200"}, "served bytes"},
      {"GET only", 2, "/files/a.bin", 0, 0, {"GET 200"}, "served bytes"},
      {"POST only, accepted", 1, "/post", 0, 0, {"POST 200"}, "posted\n"},
      {"POST then GET, POST accepted", 3, "/post", 0, 0, {"POST 200"}, "posted\n"},
      {"POST only, refused", 1, "/files/a.bin", 1, 405, {"POST 405"}, nullptr},
      {"both fail: the GET's status", 3, "/missing.bin", 1, 404, {"POST 404", "GET 404"}, nullptr},
      {"GET of a missing file", 2, "/missing.bin", 1, 404, {"GET 404"}, nullptr},
      {"no such method", 4, "/files/a.bin", 1, 0, {}, nullptr},
  };
  oqcUpdateEngine& engine = sandbox_.engine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_->Url(c.path);
    const std::string local = sandbox_.dir() / "local.bin";
    WriteFile(local, "left over from before");
    engine.requestMethod = c.method;
    engine.lastError.clear();
    const size_t before = server_->AccessLog().size();
    EXPECT_EQ(c.result, engine.Fetch(url, local));
    if (c.result == 0) {
      EXPECT_EQ(c.body, ReadFile(local));
      EXPECT_EQ("", engine.GetLastError());
    } else if (c.method <= 3) {
      EXPECT_EQ(FetchError(url, 0, c.status, local), engine.GetLastError());
      EXPECT_NE("left over from before", ReadFile(local));  // the server's answer stays
    }
    EXPECT_EQ(c.requests, server_->Requests("", before, c.requests.size()));
  }
}

// Writes of every size a transfer may hand over, around and beyond the stream's 256 KiB buffer, reach
// the file as the same bytes in the same order, and their digest is known without reading the file.
TEST(DownloadStream, BufferedWritesGiveTheSameBytesAndTheirDigest) {
  TempDir dir;
  const std::string data = tvgtest::RandomBytes((3u << 20) + 4321, 3);
  const size_t pieces[] = {1, 16384, 16383, (256u << 10) - 1, 2, 256u << 10, 7, (256u << 10) + 5, 100000, 1u << 20};
  oqcDownloadStream stream(dir / "out", 514);
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(pieces[i % (sizeof pieces / sizeof pieces[0])], data.size() - at);
    ASSERT_EQ(n, stream.Write(data.data() + at, static_cast<oq::cmn::oqUInt32>(n)));
    at += n;
  }
  stream.Close();
  EXPECT_EQ(data, ReadFile(dir / "out"));
  EXPECT_EQ(tvgtest::Sha256Hex(data), stream.GetWrittenDigest());

  // Reopened: the file is written anew and the digest restarts.
  ASSERT_TRUE(stream.Open(dir / "out2", 514));
  ASSERT_EQ(3u, stream.Write("abc", 3));
  stream.Close();
  EXPECT_EQ("abc", ReadFile(dir / "out2"));
  EXPECT_EQ(tvgtest::Sha256Hex("abc"), stream.GetWrittenDigest());
}

// Whenever the file may hold anything but the bytes written in order, no digest is offered, so the
// caller reads the file itself.
TEST(DownloadStream, NoDigestUnlessTheFileIsExactlyTheBytesWritten) {
  TempDir dir;
  {
    oqcDownloadStream stream(dir / "seeked", 514);
    stream.Write("abcdef", 6);
    stream.Seek(1, oq::cmn::SEEKPOS_BEGIN);
    stream.Write("X", 1);
    stream.Close();
    EXPECT_EQ("aXcdef", ReadFile(dir / "seeked"));
    EXPECT_EQ("", stream.GetWrittenDigest());
  }
  {
    WriteFile(dir / "longer", "previous longer content");
    oqcDownloadStream stream(dir / "longer", 514);  // opened without truncation
    stream.Write("new", 3);
    stream.Close();
    EXPECT_EQ("", stream.GetWrittenDigest());
  }
  {
    oqcDownloadStream stream(dir / "nothing", 514);
    stream.Close();
    EXPECT_EQ("", stream.GetWrittenDigest());
  }
  {
    oqcDownloadStream stream(dir / "missing-folder/x", 514);
    EXPECT_EQ(0u, stream.Write("abc", 3));
    stream.Close();
    EXPECT_EQ("", stream.GetWrittenDigest());
  }
}

// A download over HTTP lands byte for byte; the digest is the agent's own, read from the file the
// worker left, for a copied file:// source too.
TEST_F(UpdateEngineHttpFetch, LargeDownloadLandsWholeWithItsDigest) {
  const std::string data = tvgtest::RandomBytes((5u << 20) + 77, 11);
  server_->PutFile("files/large.bin", data);
  oqcUpdateEngine& engine = sandbox_.engine();
  engine.requestMethod = 2;
  const std::string local = sandbox_.dir() / "large.bin";
  ASSERT_EQ(0u, engine.Fetch(server_->Url("/files/large.bin"), local));
  EXPECT_EQ(data, ReadFile(local));
  EXPECT_EQ(tvgtest::Sha256Hex(data), engine.fetchedDigest);

  WriteFile(sandbox_.dir() / "pub.bin", data);
  ASSERT_EQ(0u, engine.Fetch("file://" + sandbox_.dir() / "pub.bin", local));
  EXPECT_EQ(tvgtest::Sha256Hex(data), engine.fetchedDigest);
}

TEST_F(UpdateEngineHttpFetch, TransferFailureCarriesTheTransferCode) {
  tvgtest::NginxServer stopped;
  ASSERT_TRUE(stopped.Start()) << stopped.Error();
  const std::string url = stopped.Url("/files/a.bin");
  stopped.Stop();
  const std::string local = sandbox_.dir() / "local.bin";
  EXPECT_EQ(1u, sandbox_.engine().Fetch(url, local));
  EXPECT_EQ(FetchError(url, 7, 0, local), sandbox_.engine().GetLastError());  // couldn't connect
}

// The policy archive is fetched up to fetchRetries times (three after Init), each attempt a POST then
// a GET, and never again once it has arrived; an archive that only appears during the retries is
// taken. The requests nginx logged are the count.
TEST(UpdateEngineRun, PolicyArchiveIsFetchedUpToTheRetryCountAndNoMore) {
  tvgtest::NginxServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  enum Served { kNever, kAlways, kAfterTheFirstAttempt };
  const struct {
    const char* name;
    int retries;  // -1: as Init leaves it
    Served served;
    unsigned result;                     // the bytes served are no archive: a fetched one fails to unpack
    std::vector<std::string> requests;   // "METHOD status" as logged
  } cases[] = {
      {"no attempts", 0, kAlways, 1, {}},
      {"one attempt", 1, kNever, 1, {"POST 404", "GET 404"}},
      {"every attempt fails", -1, kNever, 1, {"POST 404", "GET 404", "POST 404", "GET 404", "POST 404", "GET 404"}},
      // The signature file comes first, then the archive it vouches for.
      {"the first attempt succeeds", 3, kAlways, 3, {"POST 405", "GET 200", "POST 405", "GET 200"}},
      {"the second attempt succeeds", 3, kAfterTheFirstAttempt, 3,
       {"POST 404", "GET 404", "POST 405", "GET 200", "POST 405", "GET 200"}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "case" + std::to_string(++number) + "/tvginst.oqc.7z";
    // Signed bytes that are no archive: they pass the signature and then fail to unpack.
    const std::string signature =
        tvgtest::ArchiveSignature("not an archive", "policy", "tvginst.oqc.7z", tvgtest::BuildKeys());
    const auto serve = [&server, &path, &signature] {
      server.PutFile(path + ".sig", signature);
      server.PutFile(path, "not an archive");
    };
    if (c.served == kAlways) serve();
    const size_t before = server.AccessLog().size();
    std::thread publisher;
    if (c.served == kAfterTheFirstAttempt) {
      // The failed attempt is followed by a pause; the archive is in place well before the next one.
      publisher = std::thread([&server, &serve, before] {
        for (int i = 0; i < 500 && server.Requests("", before).size() < 2; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        serve();
      });
    }
    tvgtest::EngineSandbox sandbox;
    if (c.retries >= 0) sandbox.engine().fetchRetries = static_cast<unsigned>(c.retries);
    EXPECT_EQ(c.result, sandbox.engine().Run(server.Url("/" + path)));
    if (publisher.joinable()) publisher.join();
    EXPECT_EQ(c.requests, server.Requests("", before, c.requests.size()));
  }
}

// HTTPS with a certificate from a test authority, issued for "localhost" only.
class UpdateEngineHttpsFetch : public tvgtest::HttpsSuite<UpdateEngineHttpsFetch> {
 public:
  static constexpr const char* kChildPort = "TVG_TEST_ENGINE_TLS_PORT";
  static void Serve(tvgtest::NginxServer& server) { server.PutFile("files/a.bin", "served bytes"); }
};

constexpr unsigned kPeerFailedVerification = 60;

TEST_F(UpdateEngineHttpsFetch, UntrustedServerIsRefused) {
  tvgtest::EngineSandbox sandbox(true);
  const std::string url = server_->UrlForHost("localhost", "/files/a.bin");
  const std::string local = sandbox.dir() / "local.bin";
  EXPECT_EQ(1u, sandbox.engine().Fetch(url, local));
  // The POST and the GET after it both stop at the handshake.
  EXPECT_EQ(FetchError(url, kPeerFailedVerification, 0, local), sandbox.engine().GetLastError());
  EXPECT_TRUE(server_->AccessLog().empty());
}

TEST_F(UpdateEngineHttpsFetch, TrustedServerIsFetchedAndItsNameChecked) {
  if (const char* port = std::getenv(kChildPort)) {
    // Here the system bundle includes the test authority (private mount namespace).
    tvgtest::EngineSandbox sandbox(true);
    oqcUpdateEngine& engine = sandbox.engine();
    const std::string local = sandbox.dir() / "local.bin";
    const std::string url = std::string("https://localhost:") + port + "/files/a.bin";
    EXPECT_EQ(0u, engine.Fetch(url, local)) << engine.GetLastError();  // after the refused POST
    EXPECT_EQ("served bytes", ReadFile(local));
    // The certificate does not name 127.0.0.1.
    const std::string byAddress = std::string("https://127.0.0.1:") + port + "/files/a.bin";
    EXPECT_EQ(1u, engine.Fetch(byAddress, local));
    EXPECT_EQ(FetchError(byAddress, kPeerFailedVerification, 0, local), engine.GetLastError());
    return;
  }
  const TempDir bundleDir;
  const tvgtest::ChildRun run = tvgtest::RunSelfTrusting(pki_.caCertificate, bundleDir.path(),
                                                         tvgtest::CurrentTestName(),
                                                         {{kChildPort, std::to_string(server_->Port())}});
  if (run.skipped) GTEST_SKIP() << "no private mount namespace: " << run.output;
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
  EXPECT_EQ((std::vector<std::string>{"POST 405", "GET 200"}), server_->Requests("", 0, 2));
}

}  // namespace
