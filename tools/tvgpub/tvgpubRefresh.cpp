// refresh: keeps a publication alive. Every document of a published folder (the policy and the
// redirections it names below the folder) is sealed again with a higher serial and a new expiry, its
// archive packed and signed again; nothing else of the documents changes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubDescription.h"
#include "tvgpubMessages.h"
#include "tvgpubPolicySign.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

// Takes each document out of its archive, stamps it and puts it back: ReadDocument unpacks and
// unseals it to text, the stamping helpers change its attributes, and WriteDocument seals, packs,
// swaps in and signs the result. RunRefresh first settles one serial and one expiry and uses them
// for the whole run. It finds the redirections by walking the policy's XML and rewrites the policy
// last. Unpacked and newly sealed files go into separate subfolders of one temporary folder.
const char kRefreshHelp[] =
    "usage: tvgpub refresh OUT_FOLDER [--policy-key PRIVATE.pem] [--serial N] [--expires WHEN]\n"
    "Re-signs the documents of a folder tvgpub published, in place: the policy tvginst.oqc.7z and every\n"
    "redirection it names below the folder get a new serial and expiry (and the policy the new minSerial\n"
    "of each), are sealed, packed and signed again with their NAME.7z.sig; their content is not changed.\n"
    "Run it before the documents expire (for example daily from cron) to keep a publication alive.\n"
    "  --policy-key FILE a PEM Ed25519 key that signs the documents (default: this build's key); give it\n"
    "                    once per key holder when the root's policy threshold asks for several\n"
    "  --serial N        the new serial (default: the current UTC time in seconds since 1970, or one above\n"
    "                    the policy's serial when that is not below the clock); it must rise above it\n"
    "  --expires WHEN    the new expiry (default: 30 days from now)\n";

// The archive at path unpacked, its document (named item) unsealed into text.
bool ReadDocument(oqcFileSealer& sealer, const std::string& archive, const std::string& item,
                  const std::string& folder, std::string& text, std::string& error) {
  // The list of extracted items is not consulted: an archive without the expected item shows up as
  // a failure to unseal it.
  std::vector<std::string> items;
  if (!ExtractArchive(archive, folder, items, error)) return false;
  if (!sealer.UnsealFileToString(folder + "/" + item, text)) {
    error = archive + ": " + item + " cannot be unsealed with this build's key";
    return false;
  }
  return true;
}

// The current serial of the document's root (0 when none or unreadable).
oq::cmn::oqUInt64 SerialOf(const std::string& text, const std::string& root) {
  // Returns 0 on a parse failure, a missing root node or a missing attribute, so for such a
  // document RunRefresh accepts any serial from 1 up.
  oqcMarkup xml;
  std::string serial;
  oq::cmn::oqUInt64 number = 0;
  if (xml.XmlLoadMemory(text) && xml.FindFirstNode(root) && xml.GetAttribText("serial", serial)) {
    oqfParseSerial(serial, number);
  }
  return number;
}

// Seals text as item, packs it with its in-archive signature into archive (replacing it) and writes
// archive + ".sig" for role and place.
bool WriteDocument(oqcFileSealer& sealer, const std::vector<std::string>& keys, const std::string& text, const std::string& item,
                   const std::string& archive, const char* role, const std::string& place, const std::string& work,
                   std::string& error) {
  // The sealed file carries its in-archive name already in the work folder, and its signature
  // lands beside it under the same name plus the suffix.
  const std::string sealed = work + "/" + item;
  if (!MakeFolders(work, error)) return false;
  if (!sealer.SealStringToFile(text, sealed)) {
    error = sealed + ": cannot seal " + item;
    return false;
  }
  // The new archive is built at the pending path, so the published one stays as it was until
  // Commit.
  PendingFile replacement(archive);
  const std::vector<ArchiveItem> items = {{sealed, item},
                                          {sealed + kDocumentSignatureSuffix, item + kDocumentSignatureSuffix}};
  // The order matters. The in-archive signature must exist before MakeArchive packs it, and the
  // detached signature is made after Commit because it is computed from the archive at its final
  // path. The first key alone signs inside the archive, while the detached file gets all keys, so
  // keys must not be empty.
  return replacement.Prepare(error) && WriteDocumentSignature(sealed, keys.front(), error) &&
         MakeArchive(replacement.path(), items, error) &&
         replacement.Commit(error) && WriteArchiveSignature(archive, role, place, keys, error);
}

}  // namespace

// Checks arguments, keys, sealer and policy before it writes anything to the folder. After that a
// failure stops the run at once, and redirections already rewritten keep their new serial.
int RunRefresh(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kRefreshHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--policy-key", "--serial", "--expires"}, {}, args, error)) {
    return UsageError("refresh", error);
  }
  if (args.positional.size() != 1) return UsageError("refresh", "expected OUT_FOLDER");
  // The trailing separator goes because every path below is joined with its own "/".
  const std::string out = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[0]));
  std::string serial, expires;
  if (!ReadFreshnessOptions(args, serial, expires, error)) return UsageError("refresh", error);
  std::vector<std::string> keys;
  if (!ReadPolicyKeys(PolicyKeyPaths(args), keys, error)) return Fail(error);
  PolicyKeysWipe wipe{keys};
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  TempFolder temp;
  if (temp.path().empty()) return Fail("cannot create a temporary folder");

  const std::string policyArchive = out + "/tvginst.oqc.7z";
  std::string policy;
  if (!IsRegularFile(policyArchive)) return Fail(policyArchive + ": no policy archive");
  if (!ReadDocument(*sealer, policyArchive, "tvginst.oqc", temp.path() + "/policy", policy, error)) return Fail(error);
  oq::cmn::oqUInt64 number = 0;
  oqfParseSerial(serial, number);
  const oq::cmn::oqUInt64 current = SerialOf(policy, "oqUpdate");
  // A serial the user gave is never raised; it falls through to the check below. With a policy
  // serial of 1700000100 and a clock giving the same second, the new serial becomes 1700000101.
  // The UINT64_MAX test keeps current + 1 from wrapping to 0.
  if (number <= current && !args.Has("--serial") && current < UINT64_MAX) {
    // The clock gave no higher serial (a refresh within the second of the last one, or a clock behind).
    number = current + 1;
    // The stamping calls take the string and the comparisons take the number, so both must change
    // together.
    serial = std::to_string(number);
  }
  // Reached with a serial that is still too low when --serial was given, or when the policy
  // already holds the highest possible value.
  if (number <= current) {
    return Fail("--serial " + serial + ": not above the policy's serial " + std::to_string(current) +
                "; agents that saw it would refuse nothing new");
  }

  // The redirections the policy names by a source below the folder.
  std::vector<std::string> sources;
  {
    oqcMarkup xml;
    if (!xml.XmlLoadMemory(policy) || !xml.FindFirstNode("oqUpdate")) return Fail("tvginst.oqc: no <oqUpdate> policy");
    // Expects the cursor on the node that holds the services and leaves it there: each successful
    // FindChildNode is paired with a FindParentNode. The second call below depends on this, since
    // an unpaired step would make it search from the wrong level.
    const auto collect = [&xml, &sources]() {
      if (!xml.FindChildNode("service")) return;
      do {
        // Here continue jumps to the FindNextNode condition of the outer loop. Nothing was
        // entered, so there is no parent step to undo.
        if (!xml.FindChildNode("fileRedirection")) continue;
        do {
          std::string source;
          if (xml.FindChildNode("source")) {
            xml.GetNodeValue(source);
            xml.FindParentNode();
          }
          if (!source.empty()) sources.push_back(source);
        } while (xml.FindNextNode());
        xml.FindParentNode();
      } while (xml.FindNextNode());
      xml.FindParentNode();
    };
    // Services directly under the policy root come first, then those inside its customer node.
    collect();
    if (xml.FindChildNode("customer")) {
      collect();
      xml.FindParentNode();
    }
  }
  // Counts the finished redirections and also numbers their work folders, so files of one document
  // do not mix with those of the next.
  int refreshed = 0;
  // Redirections go before the policy so that its raised minSerial is not published ahead of them.
  // If one fails, the folder still holds the old policy.
  for (const std::string& source : sources) {
    // A source of "/a/b.7z" becomes "a/b.7z" below the folder. The untouched source is still what
    // WriteDocument receives as the place to sign for.
    std::string relative = source[0] == '/' ? source.substr(1) : source;
    const std::string archive = out + "/" + relative;
    // Full URLs, sources with the $kversion$ placeholder and files absent from the folder are
    // reported and passed over; they do not fail the run.
    if (relative.find("://") != std::string::npos || relative.find("$kversion$") != std::string::npos ||
        !IsRegularFile(archive)) {
      Progress("leaves out redirection " + source + " (not a document of this folder)");
      continue;
    }
    const std::string item = RedirectionItemName(relative);
    const std::string work = temp.path() + "/r" + std::to_string(refreshed);
    std::string text;
    // The steps short-circuit, so nothing is written unless reading and stamping succeeded.
    // StampFreshness reports no text of its own, which is why the failure below supplies a message
    // when error is empty.
    if (!ReadDocument(*sealer, archive, item, work + "/in", text, error) ||
        !StampFreshness(text, "fileRedirection", serial, expires) ||
        !WriteDocument(*sealer, keys, text, item, archive, kRoleRedirection, source, work + "/out", error)) {
      return Fail(error.empty() ? archive + ": cannot refresh" : error);
    }
    Progress("refreshed redirection " + source);
    ++refreshed;
  }
  // Both stamps must be in the text before it is sealed, because the signatures cover the sealed
  // result.
  if (!StampFreshness(policy, "oqUpdate", serial, expires) || !StampMinSerial(policy, serial) ||
      !WriteDocument(*sealer, keys, policy, "tvginst.oqc", policyArchive, kRolePolicy, "tvginst.oqc.7z",
                     temp.path() + "/policy-out", error)) {
    return Fail(error.empty() ? policyArchive + ": cannot refresh" : error);
  }
  std::printf("refreshed %s: the policy and %d redirection(s), serial %s, expires %s\n", out.c_str(), refreshed,
              serial.c_str(), expires.c_str());
  std::printf("copy tvginst.oqc.7z and tvginst.oqc.7z.sig to the clients' folders as before, and serve %s\n",
              out.c_str());
  return 0;
}

}  // namespace tvgpub
