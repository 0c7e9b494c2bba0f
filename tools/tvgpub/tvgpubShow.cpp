// show: unpacks a policy or redirection archive and prints the sealed document it carries.
#include <cstdio>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "trust/oqDocumentSignature.h"
#include "tvg/tvgSettings.h"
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
    "signature, for example) are listed by name and size. --json prints {\"archive\", \"items\"}.\n"
    "Each document's signature (NAME.sig in the same archive) is checked against this build's trusted\n"
    "policy key: a document whose signature is missing or invalid is shown, and show exits with status 1.\n";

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
  std::string text;
  size_t documents = 0, refused = 0;
  for (const std::string& item : items) {
    const std::string path = temp.path() + "/" + item;
    std::string document;
    JsonObject row;
    row.AddString("name", item).AddNumber("size", static_cast<long long>(FileSize(path)));
    if (sealer->UnsealFileToString(path, document)) {
      ++documents;
      row.AddString("document", document);
      const std::string signature = SignatureState(path);
      row.AddString("signature", signature);
      if (signature == "missing" || signature == "invalid") {
        Fail(archive + ": " + item + ": signature " + signature +
             (signature == "missing" ? "" : ": not by this build's trusted policy key") + ": the agent refuses it");
        ++refused;
      }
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
    PrintJson(JsonObject().AddString("archive", archive).Add("items", JsonArray(rows)), refused == 0 ? "ok" : "fail");
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return refused == 0 ? 0 : 1;
}

}  // namespace tvgpub
