// One HTTPS nginx for a whole test suite, with a certificate for "localhost" issued by a test
// authority made for the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/NginxServer.h"
#include "support/TestSupport.h"

namespace tvgtest {

// Base of a test suite Suite, which provides:
//   Suite::kChildPort        the environment variable that gives the server's port to the trusting
//                            re-run of a test (RunSelfTrusting); in that re-run no server is started
//   Suite::Serve(server)     puts the files the suite serves in place
// Every test of the parent fails at SetUp, with the reason, when the server did not come up.
template <typename Suite>
class HttpsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (IsTrustingChild()) return;
    files_ = new TempDir();
    server_ = new NginxServer();
    if (!StartWithTestPki(*server_, files_->path(), pki_, error_)) return;
    Suite::Serve(*server_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    if (IsTrustingChild()) return;
    ASSERT_TRUE(server_ != nullptr && server_->IsRunning()) << error_;
  }

  // Whether this process is the trusting re-run of a test.
  static bool IsTrustingChild() { return std::getenv(Suite::kChildPort) != nullptr; }

  static NginxServer* server_;
  static TempDir* files_;
  static TestPki pki_;
  static std::string error_;
};

template <typename Suite>
NginxServer* HttpsSuite<Suite>::server_ = nullptr;
template <typename Suite>
TempDir* HttpsSuite<Suite>::files_ = nullptr;
template <typename Suite>
TestPki HttpsSuite<Suite>::pki_;
template <typename Suite>
std::string HttpsSuite<Suite>::error_;

}  // namespace tvgtest
