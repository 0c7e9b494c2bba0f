// A console user for tests: the machines the tests run on usually have nobody at the console.
#pragma once

#include <string>

#include "platform/oqcConsoleUser.h"

namespace tvgtest {

class FakeConsoleUser : public oq::cmn::platform::oqcConsoleUser {
 public:
  // An empty user name means nobody is at the console; an empty home means no account.
  FakeConsoleUser(std::string user, std::string home) : user_(std::move(user)), home_(std::move(home)) {}

  bool GetUserName(std::string& name) override {
    if (user_.empty()) return false;
    name = user_;
    return true;
  }
  bool GetHomeFolder(const std::string& name, std::string& home) override {
    if (name != user_ || home_.empty()) return false;
    home = home_;
    return true;
  }

 private:
  std::string user_;
  std::string home_;
};

}  // namespace tvgtest
