// show: unpacks a policy or redirection archive and prints the sealed document it carries.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcPathUtil.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "tvg/tvgSettings.h"
#include "tvgpubPolicySign.h"
#include "tvgpubRoot.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"

namespace tvgpub {

namespace {

const char kShowHelp[] =
    "usage: tvgpub show ARCHIVE [--json]\n"
    "Unpacks a policy archive (tvginst.oqc.7z) or a redirection archive with this build's archive\n"
    "password, unseals each document in it and prints it. Items that are not sealed documents (a\n"
    "signature, for example) are listed by name and size. The detached signature file ARCHIVE.sig, when\n"
    "it lies beside, is checked as the agent would (trusted key, this product, size and SHA-256) and its\n"
    "role and place are printed first; show exits with status 1 when the agent would refuse the archive\n"
    "over it. Each document's own signature entry (NAME.sig in the archive) is shown as valid, missing or\n"
    "invalid. --json prints {\"archive\", \"signature\", \"items\"}.\n";

// The newest root of the chain published with the archive: the first "root" folder found beside it or
// above it (a published folder keeps its chain in OUT/root), walked from the build's first root.
oqsRoot PublishedRoot(const std::string& archive) {
  oqsRoot newest = oqfBuiltInRoot();
  std::string folder = oq::cmn::oqcPathUtil::GetDirectoryName(AbsolutePath(archive));
  for (int level = 0; level < 4 && !folder.empty(); ++level) {
    folder = oq::cmn::oqcPathUtil::RemoveSeparator(folder);
    if (IsDirectory(folder + "/root")) {
      std::vector<std::string> lines;
      WalkRootFolder(folder + "/root", oqfBuiltInRoot(), newest, lines);
      break;
    }
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    folder = folder.substr(0, slash);
  }
  return newest;
}

// What ARCHIVE.sig beside archive says and whether the agent would trust it for what it says.
std::string SignatureSummary(const std::string& archive, bool& trusted) {
  trusted = false;
  const std::string path = archive + kArchiveSignatureSuffix;
  const std::string name = oq::cmn::oqcPathUtil::GetFileName(path);
  std::string text, error;
  oqsSignatureFile file;
  if (!IsRegularFile(path)) return "no " + name + " beside it: agents refuse this archive";
  if (FileSize(path) > kMaxSignatureFileSize || !ReadWholeFile(path, text, error) || !oqfParseSignatureFile(text, file)) {
    return name + ": signature invalid (not a signature file)";
  }
  const oqsRoot root = PublishedRoot(archive);
  const std::string problem = ArchiveSignatureProblem(archive, path, file.statement.role, file.statement.place, &root);
  trusted = problem.empty();
  return name + ": product " + file.statement.product + ", role " + file.statement.role + ", place " +
         file.statement.place + ", " + std::to_string(file.signatures.size()) + " signature(s): " +
         (problem.empty() ? "ok" : problem);
}

// "valid", or why the agent refuses the document at path over its signature.
std::string SignatureState(const std::string& path) {
  if (!tvg::settings::kPolicySignatures) return "not checked";
  std::string sealed, signature, error;
  if (!IsRegularFile(path + kDocumentSignatureSuffix)) return "missing";
  if (!ReadWholeFile(path, sealed, error) || !ReadWholeFile(path + kDocumentSignatureSuffix, signature, error) ||
      !oqfVerifyTrustedDocumentSignature(sealed, signature)) {
    return "invalid";
  }
  return "valid";
}

}  // namespace

int RunShow(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kShowHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {"--json"}, args, error)) return UsageError("show", error);
  if (args.positional.size() != 1) return UsageError("show", "expected ARCHIVE");
  const std::string archive = args.positional[0];
  if (!IsRegularFile(archive)) return Fail(archive + ": no such file");
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  TempFolder temp;
  std::vector<std::string> items;
  if (temp.path().empty() || !ExtractArchive(archive, temp.path(), items, error)) return Fail(error);
  std::vector<std::string> rows;
  bool trusted = false;
  const std::string signature = SignatureSummary(archive, trusted);
  if (!trusted) Fail(archive + ": " + signature);
  std::string text = "-- " + signature + " --\n";
  size_t documents = 0;
  for (const std::string& item : items) {
    const std::string path = temp.path() + "/" + item;
    std::string document;
    JsonObject row;
    row.AddString("name", item).AddNumber("size", static_cast<long long>(FileSize(path)));
    // A document's own signature entry ("NAME.sig" beside "NAME") is raw signature bytes, never
    // unsealed: unsealing has no check value, so random bytes can pass for a sealed document.
    const bool signatureEntry =
        item.size() > 4 && item.compare(item.size() - 4, 4, ".sig") == 0 &&
        std::find(items.begin(), items.end(), item.substr(0, item.size() - 4)) != items.end();
    if (!signatureEntry && sealer->UnsealFileToString(path, document)) {
      ++documents;
      row.AddString("document", document);
      // The document's own signature entry; agents judge the archive by ARCHIVE.sig beside it.
      row.AddString("signature", SignatureState(path));
      text += (items.size() > 1 ? "-- " + item + " --\n" : "") + document +
              (document.empty() || document.back() != '\n' ? "\n" : "");
    } else {
      row.Add("document", "null");
      text += "-- " + item + ": " + std::to_string(FileSize(path)) + " bytes, not a sealed document --\n";
    }
    rows.push_back(row.Text());
  }
  if (documents == 0) return Fail(archive + ": holds no document sealed with this build's key");
  if (args.Has("--json")) {
    PrintJson(JsonObject().AddString("archive", archive).AddString("signature", signature).Add("items", JsonArray(rows)),
              trusted ? "ok" : "fail");
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return trusted ? 0 : 1;
}

}  // namespace tvgpub
