// The subcommands of tvgpub. Each receives the words after its name and returns the process status:
// 0 success, 1 failure (a message on standard error), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

namespace tvgpub {

int RunSeal(const std::vector<std::string>& words);
int RunUnseal(const std::vector<std::string>& words);
int RunLog(const std::vector<std::string>& words);
int RunManifest(const std::vector<std::string>& words);
int RunPublish(const std::vector<std::string>& words);
int RunPlan(const std::vector<std::string>& words);
int RunPackage(const std::vector<std::string>& words);
int RunShow(const std::vector<std::string>& words);
int RunVerify(const std::vector<std::string>& words);
int RunSign(const std::vector<std::string>& words);
int RunVerifySignature(const std::vector<std::string>& words);
int RunSignPolicy(const std::vector<std::string>& words);
int RunRefresh(const std::vector<std::string>& words);
int RunRoot(const std::vector<std::string>& words);

}  // namespace tvgpub
