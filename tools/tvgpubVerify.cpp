// verify: re-reads a published folder the way the agent will, and checks every archive and the file
// inside it against the policy.
#include <cstdio>
#include <ctime>
#include <memory>

#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqcFileSealer.h"
#include "oqcUpdateEngine.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubDescription.h"
#include "tvgpubMessages.h"
#include "oqDocumentFreshness.h"
#include "oqDocumentSignature.h"
#include "oqPolicyLocation.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

const char kVerifyHelp[] =
    "usage: tvgpub verify OUT_FOLDER\n"
    "Checks a published folder: unpacks and unseals tvginst.oqc.7z, reads the policy and every redirection\n"
    "document with the agent's own policy reader (sources taken from OUT_FOLDER instead of updateUrl),\n"
    "then for every file entry checks that its archive exists, has the recorded size and SHA-256, opens\n"
    "with this build's archive password and holds the file under its destination's name with the\n"
    "recorded size and SHA-256. Every sealed document must carry NAME.sig, a valid signature by this build's\n"
    "trusted policy key, and a serial and expires that the agent accepts (expires not passed). Prints one\n"
    "line per document and file and every problem; fails when there is one.\n";

bool SameText(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

// Calls visit with the cursor on each child element named name (any letter case, as the agent reads
// them); the cursor returns to the parent.
template <typename Visit>
void ForEachChild(oqcMarkup& xml, const std::string& name, Visit visit) {
  if (!xml.FindChildNode(name)) return;
  do {
    std::string element;
    if (xml.GetNodeName(element) && SameText(element, name)) visit();
  } while (xml.FindNextNode());
  xml.FindParentNode();
}

class Verifier {
 public:
  Verifier(std::string out, oqcCryptoModule* module) : out_(std::move(out)), module_(module) {}

  // The whole check; the number of problems found, or -1 when the policy itself cannot be read.
  int Run() {
    if (temp_.path().empty()) return Fatal("cannot create a temporary folder");
    std::string text;
    if (!ReadPolicyText(text)) return -1;
    if (!engine_.Init(module_, false, Options().codecPath, temp_.path() + "/agent/tvginst") || !engine_.archiveReady) {
      return Fatal(Options().codecPath + ": cannot load the archive codec library");
    }
    if (!ReadPolicy(text)) return -1;

    const oqsUpdatePolicy& policy = *engine_.policy;
    if (policy.retryCount == 0) Problem("policy", "retryCount is 0: the agent would download nothing");
    size_t files = 0;
    for (const oqsUpdateService& service : policy.services) {
      for (const oqsUpdateFile& file : service.files) {
        CheckFile(service.name + "/" + file.name, file, files++);
      }
    }
    std::printf("%zu file(s) in %zu service(s): %s\n", files, policy.services.size(),
                problems_ == 0 ? "all verified" : (std::to_string(problems_) + " problem(s)").c_str());
    return problems_;
  }

 private:
  int Fatal(const std::string& message) {
    Fail(message);
    return -1;
  }

  void Problem(const std::string& who, const std::string& what) {
    std::printf("FAIL %s: %s\n", who.c_str(), what.c_str());
    ++problems_;
  }

  // The signature entry beside a sealed document, against the trusted key built into this program.
  bool CheckSignature(const std::string& who, const std::string& sealedPath) {
    if (!tvg::settings::kPolicySignatures) return true;
    std::string sealed, signature, error;
    if (!ReadWholeFile(sealedPath, sealed, error)) {
      Problem(who, error);
      return false;
    }
    if (!IsRegularFile(sealedPath + kDocumentSignatureSuffix)) {
      Problem(who, "signature missing: the archive holds no " + oqcPathUtil::GetFileName(sealedPath) +
                       kDocumentSignatureSuffix);
      return false;
    }
    if (!ReadWholeFile(sealedPath + kDocumentSignatureSuffix, signature, error) ||
        !oqfVerifyTrustedDocumentSignature(sealed, signature)) {
      Problem(who, "signature invalid: not by this build's trusted policy key over these sealed bytes");
      return false;
    }
    return true;
  }

  // The root element's serial and expires, as the agent reads them. Describes them in `summary`.
  bool CheckFreshness(const std::string& who, oqcMarkup& xml, std::string& summary) {
    std::string serial, expires;
    oq::cmn::oqUInt64 number = 0;
    summary = "serial ";
    if (!xml.GetAttribText("serial", serial)) {
      summary += "0 (none)";
    } else if (!oqfParseSerial(serial, number)) {
      Problem(who, "serial \"" + serial + "\" malformed: the agent refuses the document");
      return false;
    } else {
      summary += serial;
    }
    if (xml.GetAttribText("expires", expires)) {
      oq::cmn::oqInt64 when = 0;
      if (!oqfParseUtcTime(expires, when)) {
        Problem(who, "expires \"" + expires + "\" malformed: the agent refuses the document");
        return false;
      }
      if (static_cast<oq::cmn::oqInt64>(std::time(nullptr)) >= when) {
        Problem(who, "expired " + expires + ": the agent refuses the document");
        return false;
      }
      summary += ", expires " + expires;
    } else {
      summary += ", no expiry";
    }
    return true;
  }

  // Every redirection archive below the published folder: unpacked, signature and freshness checked.
  // (The agent skips an optional redirection it refuses without a word; this says so.)
  void CheckRedirections(oqcMarkup& xml) {
    ForEachChild(xml, "service", [&]() {
      ForEachChild(xml, "fileRedirection", [&]() {
        std::string source;
        if (xml.FindChildNode("source")) {
          xml.GetNodeValue(source);
          xml.FindParentNode();
        }
        if (!source.empty() && source[0] == '/') source = source.substr(1);
        source = oqcStringUtil::Replace(source, "$kversion$", oqfGetKernelMajorVersion());
        std::string archive;
        if (source.empty() || !LocalArchive(source, archive)) return;  // reported by the reader, or not ours
        const std::string who = "redirection " + source;
        const std::string folder = temp_.path() + "/redirections/" + std::to_string(redirections_++);
        std::vector<std::string> items;
        std::string error;
        if (!IsRegularFile(archive)) {
          Problem(who, archive + ": archive missing");
          return;
        }
        if (!ExtractArchive(archive, folder, items, error)) {
          Problem(who, error);
          return;
        }
        const std::string document = folder + "/" + RedirectionItemName(source);
        std::string text, summary;
        oqcFileSealer sealer(module_);
        oqcMarkup redirection;
        if (!CheckSignature(who, document)) return;
        if (!sealer.UnsealFileToString(document, text) || !redirection.XmlLoadMemory(text) ||
            !redirection.FindFirstNode("fileRedirection")) {
          Problem(who, "cannot be unsealed and read as a <fileRedirection> document");
          return;
        }
        if (!CheckFreshness(who, redirection, summary)) return;
        std::printf("ok   %-32s signature valid, %s\n", who.c_str(), summary.c_str());
      });
    });
  }

  bool ReadPolicyText(std::string& text) {
    const std::string archive = out_ + "/tvginst.oqc.7z";
    if (!IsRegularFile(archive)) return Fatal(archive + ": no policy archive") == 0;
    std::vector<std::string> items;
    std::string error;
    const std::string folder = temp_.path() + "/policy";
    if (!ExtractArchive(archive, folder, items, error)) return Fatal(error) == 0;
    const std::string sealed = folder + "/tvginst.oqc";
    if (!IsRegularFile(sealed)) return Fatal(archive + ": does not hold tvginst.oqc") == 0;
    if (!CheckSignature("policy tvginst.oqc", sealed)) return Fatal(archive + ": the agent refuses this policy") == 0;
    oqcFileSealer sealer(module_);
    if (!sealer.UnsealFileToString(sealed, text)) {
      return Fatal(archive + ": tvginst.oqc cannot be unsealed with this build's key") == 0;
    }
    return true;
  }

  // The agent's reader, with the published folder standing in for updateUrl.
  bool ReadPolicy(const std::string& text) {
    oqcMarkup xml;
    if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("oqUpdate")) {
      return Fatal("tvginst.oqc: no <oqUpdate> policy document") == 0;
    }
    std::string summary;
    if (!CheckFreshness("policy tvginst.oqc", xml, summary)) return Fatal("the agent refuses this policy") == 0;
    std::printf("ok   %-32s %s%s\n", "policy tvginst.oqc",
                tvg::settings::kPolicySignatures ? "signature valid, " : "signatures not checked (OFF build), ",
                summary.c_str());
    if (!xml.FindChildNode("policy")) return Fatal("tvginst.oqc: the policy has no <policy> element") == 0;
    if (xml.FindChildNode("updateUrl")) {
      xml.GetNodeValue(updateUrl_);
    } else {
      xml.InsertChildEnd("updateUrl");
    }
    xml.SetNodeValue("file://" + out_ + "/");
    xml.FindParentNode();
    xml.FindParentNode();
    updateUrl_ = oqcPathUtil::AppendSeparator(updateUrl_);
    CheckRedirections(xml);
    if (xml.FindChildNode("customer")) {
      CheckRedirections(xml);
      xml.FindParentNode();
    }

    engine_.ReadPolicyHeader(xml);
    engine_.ReadScripts(xml, "onEnter", engine_.policy->onEnter);
    oq::cmn::oqUInt32 result = engine_.ReadServices(xml);
    if (result == 0) {
      engine_.ReadScripts(xml, "onLeave", engine_.policy->onLeave);
      if (xml.FindChildNode("customer")) {
        engine_.ReadPolicyHeader(xml);
        engine_.ReadScripts(xml, "onEnter", engine_.policy->onEnter);
        result = engine_.ReadServices(xml);
        engine_.ReadScripts(xml, "onLeave", engine_.policy->onLeave);
      }
    }
    if (result != 0) {
      std::string why = engine_.policyError.empty() ? "" : ": " + engine_.policyError;
      if (!engine_.lastError.empty()) why += " (" + engine_.lastError + ")";
      return Fatal("the agent would refuse this policy (result " + std::to_string(result) + ")" + why) == 0;
    }
    return true;
  }

  // The local archive of a source: relative sources and those below updateUrl lie in the folder.
  bool LocalArchive(const std::string& source, std::string& path) {
    std::string relative = source;
    const std::string scheme = oqcStringUtil::Left(source, 4);
    if (SameText(scheme, "http") || SameText(scheme, "file")) {
      if (!SameText(source.substr(0, updateUrl_.size()), updateUrl_)) return false;
      relative = source.substr(updateUrl_.size());
    }
    path = out_ + "/" + relative;
    return true;
  }

  void CheckFile(const std::string& who, const oqsUpdateFile& file, size_t index) {
    if (file.updateType < 1 || file.updateType > 3) {
      Problem(who, "updateType " + std::to_string(file.updateType) + ": the agent never selects it");
    }
    std::string archive;
    if (!LocalArchive(file.source, archive)) {
      Problem(who, "source " + file.source + " is not below updateUrl " + updateUrl_ + ": cannot check it here");
      return;
    }
    if (!IsRegularFile(archive)) {
      Problem(who, archive + ": archive missing");
      return;
    }
    const long long zipSize = static_cast<long long>(FileSize(archive));
    if (zipSize != file.zipSize) {
      Problem(who, archive + ": archive size " + std::to_string(zipSize) + ", policy says " +
                       std::to_string(file.zipSize));
      return;
    }
    const std::string zipHash = FileDigest(archive);
    if (!SameText(zipHash, file.zipHash)) {
      Problem(who, archive + ": archive SHA-256 " + zipHash + ", policy says " + file.zipHash);
      return;
    }
    const std::string folder = temp_.path() + "/files/" + std::to_string(index);
    std::vector<std::string> items;
    std::string error;
    if (!ExtractArchive(archive, folder, items, error)) {
      Problem(who, error);
      return;
    }
    const std::string item = oqcPathUtil::GetFileName(file.destination);
    const std::string unpacked = folder + "/" + item;
    if (!IsRegularFile(unpacked)) {
      std::string held;
      for (const std::string& name : items) held += (held.empty() ? "" : ", ") + name;
      Problem(who, archive + ": holds " + (held.empty() ? "nothing" : held) + "; the agent needs " + item);
      return;
    }
    const long long size = static_cast<long long>(FileSize(unpacked));
    if (size != file.size) {
      Problem(who, item + " in " + archive + ": size " + std::to_string(size) + ", policy says " +
                       std::to_string(file.size));
      return;
    }
    const std::string hash = FileDigest(unpacked);
    if (!SameText(hash, file.hash) && !SameText(TrimmedFileDigest(unpacked), file.hash)) {
      Problem(who, item + " in " + archive + ": SHA-256 " + hash + ", policy says " + file.hash);
      return;
    }
    RemoveTree(folder);
    std::printf("ok   %-32s type %d  %s  %s -> %s\n", who.c_str(), file.updateType, file.version.c_str(),
                file.source.c_str(), file.destination.c_str());
  }

  std::string out_;
  oqcCryptoModule* module_;
  TempFolder temp_;
  oqcUpdateEngine engine_;
  std::string updateUrl_;
  int problems_ = 0;
  int redirections_ = 0;
};

}  // namespace

int RunVerify(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kVerifyHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {}, args, error)) return UsageError("verify", error);
  if (args.positional.size() != 1) return UsageError("verify", "expected OUT_FOLDER");
  const std::string out = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[0]));
  if (!IsDirectory(out)) return Fail(args.positional[0] + ": no such folder");
  oqcCryptoModule* module = BindModule(error);
  if (module == nullptr) return Fail(error);
  Verifier verifier(out, module);
  const int problems = verifier.Run();
  return problems == 0 ? 0 : 1;
}

}  // namespace tvgpub
