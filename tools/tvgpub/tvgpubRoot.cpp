// root: the publisher's side of the root of trust. Makes a first root, edits the draft of the next
// version (keys, thresholds, expiry), signs a draft with one key at a time (each key holder on their own
// machine), merges the signatures, and checks a chain the way the agent walks it.
#include "tvgpubRoot.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "oq/cmn/oqcPathUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqRootOfTrust.h"
#include "trust/oqSignedArchive.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"
#include "tvgpubPolicySign.h"

using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

// Implements the root subcommands over one in-memory oqsRoot. RunRoot parses the words and
// dispatches; init, next and the edit commands build or change a root and store it through
// WriteRoot, which drops the signature file beside it. Sign and merge leave the root alone and
// gather signatures over its exact bytes in that file. Verify hands a folder to WalkRootFolder,
// which moves trust from one version to the next and reports each step. A draft therefore has to
// be edited fully before it is signed.
const char kRootHelp[] =
    "usage: tvgpub root SUBCOMMAND ...\n"
    "The root of trust: a versioned, signed document naming the Ed25519 keys of the roles root (signs the\n"
    "next root) and policy (signs policy and redirection documents) and how many of each must sign.\n"
    "  root builtin OUT                       the first root built into this build's agent\n"
    "  root init OUT --root-key KEY... --policy-key KEY... [--root-threshold K] [--policy-threshold K]\n"
    "            [--version N] [--expires WHEN] [--product ID]\n"
    "                                         a first root (for TVG_ROOT_FILE); KEY: a PEM public or\n"
    "                                         private key; thresholds default to 1, version to 1\n"
    "  root next PREVIOUS OUT [--expires WHEN] the draft of the next version: the same keys, version + 1\n"
    "  root add-key DRAFT ROLE KEY            add a key to a role (ROLE: root or policy)\n"
    "  root remove-key DRAFT ROLE KEY         remove (revoke) a key: a PEM key or its 64 hex digits\n"
    "  root threshold DRAFT ROLE K            how many of the role's keys must sign\n"
    "  root expires DRAFT WHEN                the draft's expiry (default of init and next: one year)\n"
    "  root sign DRAFT --key PRIVATE.pem...   add signatures to DRAFT.sig (each key holder signs alone)\n"
    "  root merge DRAFT SIG...                merge signature files into DRAFT.sig\n"
    "  root verify FOLDER [--from FIRST]      walk FOLDER/N.root from the built-in root (or FIRST) as\n"
    "                                         the agent does and report each version\n"
    "Editing a draft removes its DRAFT.sig: signatures cover the exact bytes. Publish the signed roots as\n"
    "root/N.root and root/N.root.sig at the update URL (tvgpub publish --roots FOLDER).\n";

// Completes the usage message when Role does not recognise the name.
const char kRoleNames[] = "root or policy";
// Used by DefaultExpiry: 365 days of 86400 seconds are 31,536,000 seconds from now.
constexpr long long kDefaultRootDays = 365;

// A file that can be read but not parsed gets its own message, so callers can pass error straight
// to Fail.
bool ReadRoot(const std::string& path, oqsRoot& root, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  if (!oqfParseRoot(text, root)) {
    error = path + ": not a root document";
    return false;
  }
  return true;
}

// Writes to the pending path and commits only a complete file. A failed open, a short write or a
// failed close returns before Commit.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  PendingFile out(path);
  if (!out.Prepare(error)) return false;
  std::FILE* file = std::fopen(out.path().c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first in the expression so that it runs even after a short write. Its result
  // counts because buffered bytes may reach the disk only here, and a full disk can show up at
  // this point.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    error = path + ": cannot be written";
    return false;
  }
  return out.Commit(error);
}

// Writes the root and removes a signature file that no longer covers it.
bool WriteRoot(const std::string& path, oqsRoot& root, std::string& error) {
  // The signature file is removed only after the new text is in place; if the write fails, the old
  // root keeps its signatures. The result of the removal is ignored because often there is no such
  // file.
  if (!WriteText(path, oqfFormatRoot(root), error)) return false;
  std::remove((path + kArchiveSignatureSuffix).c_str());
  return true;
}

// The raw public key of a PEM key file (public or private) or of 64 hex digits.
bool ReadKey(const std::string& given, std::string& raw, std::string& error) {
  // Hex is tried first: 64 digits give the 32 raw bytes directly, and anything else is taken as a
  // file path. This lets remove-key revoke a key whose PEM file is no longer at hand.
  if (oqfFromHex(given, 32, raw)) return true;
  std::string pem;
  if (!ReadWholeFile(given, pem, error)) return false;
  // The PEM footer and header of a private key both contain this text, which selects how the key
  // is parsed. Only the public half is returned.
  const bool isPrivate = pem.find("PRIVATE KEY-----") != std::string::npos;
  const bool ok = oqfRawPublicKey(pem, isPrivate, raw);
  // The buffer may hold a private key, so it is wiped before either outcome is returned.
  if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
  if (!ok) error = given + ": not an Ed25519 key in PEM form";
  return ok;
}

// The pointer leads into the caller's root, so changes made through it are what WriteRoot later
// stores. An unknown name gives nullptr, which the caller must test.
oqsRootRole* Role(oqsRoot& root, const std::string& name) {
  if (name == kRoleRoot) return &root.root;
  if (name == kRolePolicy) return &root.policy;
  return nullptr;
}

// Text and number describe the same moment and are set together, after both checks, so a rejected
// time leaves the root unchanged. A time equal to the current second already counts as passed.
bool SetExpires(oqsRoot& root, const std::string& when, std::string& error) {
  oq::cmn::oqInt64 at = 0;
  if (!oqfParseUtcTime(when, at)) {
    error = when + ": not a UTC time such as 2028-01-01T00:00:00Z";
    return false;
  }
  if (at <= static_cast<oq::cmn::oqInt64>(std::time(nullptr))) {
    error = when + ": has already passed; agents would refuse the root";
    return false;
  }
  root.expires = when;
  root.expiresAt = at;
  return true;
}

std::string DefaultExpiry() {
  return oqfFormatUtcTime(static_cast<oq::cmn::oqInt64>(std::time(nullptr)) + kDefaultRootDays * 86400);
}

// Checks only the form of the file. Whether a signature counts towards a threshold depends on a
// root's keys and is worked out in WalkRootFolder.
bool ReadSignatures(const std::string& path, std::vector<oqsArchiveSignature>& signatures, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, error)) return false;
  if (!oqfParseRootSignatures(text, signatures)) {
    error = path + ": not a root signature file";
    return false;
  }
  return true;
}

// Each key in the role by threshold: the problem, or "" when the role can act.
std::string Describe(const char* who, oq::cmn::oqUInt32 count, const oqsRootRole& role) {
  // Two valid signatures for a role with three keys and a threshold of two read as "previous root
  // keys 2 of 3 (needs 2)".
  return std::string(who) + " " + std::to_string(count) + " of " + std::to_string(role.keys.size()) +
         " (needs " + std::to_string(role.threshold) + ")";
}

// Fills a root from the options, proves it by formatting and parsing it again, and only then
// writes it. Positional 0 is the subcommand itself, so OUT is positional 1.
int Init(const Args& args) {
  if (args.positional.size() != 2) return UsageError("root init", "expected OUT");
  std::string error;
  oqsRoot root;
  root.product = args.Value("--product", oqfBuiltInProductId());
  // Version 0 is rejected because Builtin treats it as the mark of a root that could not be read.
  if (!oqfParseSerial(args.Value("--version", "1"), root.version) || root.version == 0) {
    return UsageError("root init", "--version: a number from 1");
  }
  if (!SetExpires(root, args.Value("--expires", DefaultExpiry()), error)) return UsageError("root init", error);
  // The key options may be repeated, so the loop walks all given values in place of looking up
  // one; other options are passed over.
  for (const auto& value : args.values) {
    oqsRootRole* role = value.first == "--root-key" ? &root.root : value.first == "--policy-key" ? &root.policy : nullptr;
    if (role == nullptr) continue;
    std::string raw;
    if (!ReadKey(value.second, raw, error)) return Fail(error);
    // The same key given twice for a role is stored once, whether it came as a public PEM, a
    // private PEM or hex, since the raw bytes are compared. Otherwise a single key could make the
    // role look large enough for a threshold of 2. The same key may still serve both roles.
    if (std::find(role->keys.begin(), role->keys.end(), raw) == role->keys.end()) role->keys.push_back(raw);
  }
  oq::cmn::oqUInt64 rootK = 0, policyK = 0;
  if (!oqfParseSerial(args.Value("--root-threshold", "1"), rootK) ||
      !oqfParseSerial(args.Value("--policy-threshold", "1"), policyK)) {
    return UsageError("root init", "thresholds are numbers");
  }
  root.root.threshold = static_cast<oq::cmn::oqUInt32>(rootK);
  root.policy.threshold = static_cast<oq::cmn::oqUInt32>(policyK);
  const std::string text = oqfFormatRoot(root);
  // The parser is the single judge of the limits: a role without keys, with too many keys or with
  // a threshold beyond its key count fails here, before a file is written.
  oqsRoot check;
  if (!oqfParseRoot(text, check)) {
    return Fail("each role needs 1 to 32 keys and a threshold from 1 to its number of keys");
  }
  if (!WriteRoot(args.positional[1], root, error)) return Fail(error);
  Progress("root " + std::to_string(root.version) + " written to " + args.positional[1] + " (unsigned)");
  return 0;
}

// Loads the draft, applies one change in memory and writes it back at the end. Each failure
// returns before WriteRoot, so a rejected edit leaves the draft and its signatures as they were.
int Edit(const std::string& command, const Args& args) {
  // The count includes the subcommand: "threshold DRAFT policy 2" is four words, while "expires
  // DRAFT WHEN" is three.
  const size_t needed = command == "add-key" || command == "remove-key" || command == "threshold" ? 4 : 3;
  if (args.positional.size() != needed) return UsageError("root " + command, "wrong number of arguments");
  const std::string& draft = args.positional[1];
  std::string error;
  oqsRoot root;
  if (!ReadRoot(draft, root, error)) return Fail(error);
  if (command == "expires") {
    if (!SetExpires(root, args.positional[2], error)) return Fail(error);
  } else {
    oqsRootRole* role = Role(root, args.positional[2]);
    if (role == nullptr) return UsageError("root " + command, "ROLE: " + std::string(kRoleNames));
    if (command == "threshold") {
      oq::cmn::oqUInt64 k = 0;
      // The range is checked on the 64-bit value, so the narrowing below cannot turn a huge number
      // into a small valid one.
      if (!oqfParseSerial(args.positional[3], k) || k == 0 || k > role->keys.size()) {
        return Fail("threshold " + args.positional[3] + ": must be 1 to the role's " +
                    std::to_string(role->keys.size()) + " keys");
      }
      role->threshold = static_cast<oq::cmn::oqUInt32>(k);
    } else {
      std::string raw;
      if (!ReadKey(args.positional[3], raw, error)) return Fail(error);
      // Both commands search by raw key bytes, so a key added from a PEM file can be removed by
      // its hex digits.
      const auto at = std::find(role->keys.begin(), role->keys.end(), raw);
      if (command == "add-key") {
        if (at != role->keys.end()) return Fail(args.positional[3] + ": already a " + args.positional[2] + " key");
        if (role->keys.size() >= kMaxRoleKeys) return Fail("a role holds at most 32 keys");
        role->keys.push_back(raw);
      } else {
        if (at == role->keys.end()) return Fail(args.positional[3] + ": not a " + args.positional[2] + " key");
        // Removing the last key would leave a role that no signature could satisfy. To replace a
        // single key, add the new one and then remove the old one.
        if (role->keys.size() == 1) return Fail("a role keeps at least one key: add its successor first");
        role->keys.erase(at);
        // A threshold above the key count could never be met. With three keys and a threshold of
        // 3, removing one leaves two keys and lowers the threshold to 2, with a warning because
        // fewer signatures are now enough.
        if (role->threshold > role->keys.size()) {
          role->threshold = static_cast<oq::cmn::oqUInt32>(role->keys.size());
          std::fprintf(stderr, "tvgpub: warning: the %s threshold is now %u, the number of its keys\n",
                       args.positional[2].c_str(), role->threshold);
        }
      }
    }
  }
  if (!WriteRoot(draft, root, error)) return Fail(error);
  return 0;
}

// Keys and thresholds carry over from PREVIOUS; only the version and expiry change. The version
// must rise by exactly one, because WalkRootFolder looks for the file numbered one above the last
// accepted root.
int Next(const Args& args) {
  if (args.positional.size() != 3) return UsageError("root next", "expected PREVIOUS OUT");
  std::string error;
  oqsRoot root;
  if (!ReadRoot(args.positional[1], root, error)) return Fail(error);
  root.version += 1;
  if (!SetExpires(root, args.Value("--expires", DefaultExpiry()), error)) return UsageError("root next", error);
  if (!WriteRoot(args.positional[2], root, error)) return Fail(error);
  Progress("root " + std::to_string(root.version) + " drafted in " + args.positional[2] +
           ": edit it, then have it signed by the previous root's keys and its own");
  return 0;
}

// Adds to the signatures already beside the draft, so key holders can sign one after another on
// the same file. The new set is written only after every given key has worked.
int Sign(const Args& args) {
  if (args.positional.size() != 2) return UsageError("root sign", "expected DRAFT");
  const std::string& draft = args.positional[1];
  std::string error, text;
  oqsRoot root;
  // The draft is parsed to make sure it is a root, but the bytes read from the file are what gets
  // signed. Formatting the parsed root again could give different bytes than those verified later.
  if (!ReadRoot(draft, root, error) || !ReadWholeFile(draft, text, error)) return Fail(error);
  std::vector<oqsArchiveSignature> signatures;
  const std::string sigPath = draft + kArchiveSignatureSuffix;
  // No signature file simply means an empty start. One that exists but cannot be parsed stops the
  // command, so it is not overwritten.
  if (IsRegularFile(sigPath) && !ReadSignatures(sigPath, signatures, error)) return Fail(error);
  bool any = false;
  for (const auto& value : args.values) {
    if (value.first != "--key") continue;
    std::string pem;
    if (!ReadPolicyKey(value.second, pem, error)) return Fail(error);
    const bool ok = oqfAddRootSignature(text, signatures, pem, error);
    // The key is cleared before the result is examined, so the failure path does not leave it in
    // memory either.
    ForgetPolicyKey(pem);
    if (!ok) return Fail(value.second + ": " + error);
    any = true;
  }
  if (!any) return UsageError("root sign", "give --key PRIVATE.pem");
  if (!WriteText(sigPath, oqfFormatRootSignatures(signatures), error)) return Fail(error);
  Progress(sigPath + ": " + std::to_string(signatures.size()) + " signature(s)");
  return 0;
}

// Combines signatures made separately on copies of the same draft. One unreadable input ends the
// command before DRAFT.sig is touched.
int Merge(const Args& args) {
  if (args.positional.size() < 3) return UsageError("root merge", "expected DRAFT SIG...");
  const std::string& draft = args.positional[1];
  std::string error, text;
  oqsRoot root;
  if (!ReadRoot(draft, root, error) || !ReadWholeFile(draft, text, error)) return Fail(error);
  std::vector<oqsArchiveSignature> merged;
  const std::string sigPath = draft + kArchiveSignatureSuffix;
  std::vector<std::string> inputs(args.positional.begin() + 2, args.positional.end());
  // The existing DRAFT.sig goes first, so its entries are kept and the other files only add to
  // them.
  if (IsRegularFile(sigPath)) inputs.insert(inputs.begin(), sigPath);
  for (const std::string& input : inputs) {
    std::vector<oqsArchiveSignature> signatures;
    if (!ReadSignatures(input, signatures, error)) return Fail(error);
    for (const oqsArchiveSignature& signature : signatures) {
      const bool known = std::any_of(merged.begin(), merged.end(),
                                     [&signature](const oqsArchiveSignature& s) { return s.keyId == signature.keyId; });
      // The first entry for a key id wins. Inputs with ids A, B and then B, C give A, B, C. Known
      // ids are skipped before the size check, so duplicates do not use up the limit.
      if (known) continue;
      if (merged.size() >= kMaxArchiveSignatures) return Fail("more than 32 signatures");
      merged.push_back(signature);
    }
  }
  if (!WriteText(sigPath, oqfFormatRootSignatures(merged), error)) return Fail(error);
  Progress(sigPath + ": " + std::to_string(merged.size()) + " signature(s)");
  return 0;
}

// Writes the stored text of the root as it stands, not a newly formatted one, so signatures and
// comparisons over its bytes keep working.
int Builtin(const Args& args) {
  if (args.positional.size() != 2) return UsageError("root builtin", "expected OUT");
  const oqsRoot& root = oqfBuiltInRoot();
  if (root.version == 0) return Fail("this build's first root cannot be read");
  std::string error;
  if (!WriteText(args.positional[1], root.text, error)) return Fail(error);
  return 0;
}

// Prints the report lines whatever the outcome and passes the walk's status on as the exit code: 0
// for a chain that ends in an unexpired root, 1 otherwise.
int Verify(const Args& args) {
  if (args.positional.size() != 2) return UsageError("root verify", "expected FOLDER");
  std::string error;
  oqsRoot trusted = oqfBuiltInRoot();
  // The file given with --from replaces the built-in root as the starting point and is trusted as
  // it is; its own signatures are not looked at.
  if (args.Has("--from") && !ReadRoot(args.Value("--from"), trusted, error)) return Fail(error);
  oqsRoot newest;
  std::vector<std::string> lines;
  const int status = WalkRootFolder(args.positional[1], trusted, newest, lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return status;
}

}  // namespace

// Appends to lines and leaves newest at the last accepted root, also when it returns 1. A caller
// that needs a fully valid chain must therefore test the status as well as newest.
int WalkRootFolder(const std::string& folder, const oqsRoot& first, oqsRoot& newest, std::vector<std::string>& lines) {
  newest = first;
  lines.push_back("root " + std::to_string(first.version) + ": trusted (expires " + first.expires + ")");
  // The bound limits how many versions one walk accepts, however many files the folder holds.
  for (oq::cmn::oqUInt32 step = 0; step < kMaxRootWalk; ++step) {
    const std::string name = std::to_string(newest.version + 1) + kRootSuffix;
    const std::string path = oqcPathUtil::RemoveSeparator(folder) + "/" + name;
    // The first missing number ends the chain without an error. Starting from root 1 with 2.root
    // and 4.root present, version 2 is examined, 3.root is not found and 4.root is never looked
    // at.
    if (!IsRegularFile(path)) break;
    std::string text, signatureText, error, reason;
    // The size is tested before the file is read, so an oversized one is not loaded into memory.
    if (FileSize(path) > kMaxRootFileSize) {
      lines.push_back("root " + std::to_string(newest.version + 1) + ": refused: too large");
      return 1;
    }
    ReadWholeFile(path, text, error);
    // A signature file that is absent, too large or unreadable is reported the same way, as
    // missing.
    if (!IsRegularFile(path + kArchiveSignatureSuffix) ||
        FileSize(path + kArchiveSignatureSuffix) > kMaxRootSignatureFileSize ||
        !ReadWholeFile(path + kArchiveSignatureSuffix, signatureText, error)) {
      lines.push_back("root " + std::to_string(newest.version + 1) + ": refused: signature missing");
      return 1;
    }
    oqsRoot next;
    std::vector<oqsArchiveSignature> signatures;
    // These parsed signatures serve only the counts in the report. The verdict comes from
    // oqfCheckNextRoot, which gets the signature text itself.
    oqfParseRootSignatures(signatureText, signatures);
    // Counted against the root trusted so far, so it has to happen before newest moves on.
    const std::string counts = Describe("previous root keys", oqfCountRootSignatures(text, signatures, newest.root),
                                        newest.root);
    if (!oqfCheckNextRoot(newest, text, signatureText, next, reason)) {
      // After a refusal next may not be filled in, so the document is parsed separately to add its
      // own key count to the message. If that fails too, only the previous root's count is shown.
      oqsRoot own;
      std::string detail = counts;
      if (oqfParseRoot(text, own)) {
        detail += ", " + Describe("own root keys", oqfCountRootSignatures(text, signatures, own.root), own.root);
      }
      lines.push_back("root " + std::to_string(newest.version + 1) + ": refused: " + reason + " (" + detail + ")");
      return 1;
    }
    lines.push_back("root " + std::to_string(next.version) + ": accepted (" + counts + ", " +
                    Describe("own root keys", oqfCountRootSignatures(text, signatures, next.root), next.root) +
                    "; expires " + next.expires + ")");
    // From here the accepted root's keys judge the following version, so a key removed in version
    // 3 no longer counts for version 4.
    newest = next;
  }
  // Only the last root of the chain has to be unexpired. Older versions may have run out, which
  // lets a long chain still be walked to its current end.
  if (newest.expiresAt <= static_cast<oq::cmn::oqInt64>(std::time(nullptr))) {
    lines.push_back("root " + std::to_string(newest.version) + ": expired " + newest.expires);
    return 1;
  }
  return 0;
}

// Without any words the help goes to stderr with status 2, as a usage error; when asked for, it
// goes to stdout with status 0.
int RunRoot(const std::vector<std::string>& words) {
  if (words.empty() || WantsHelp(words)) {
    std::fputs(kRootHelp, words.empty() ? stderr : stdout);
    return words.empty() ? 2 : 0;
  }
  Args args;
  std::string error;
  // One option list serves all subcommands, since the subcommand is known only after parsing, as
  // the first positional word.
  if (!ParseArgs(words,
                 {"--root-key", "--policy-key", "--root-threshold", "--policy-threshold", "--version", "--expires",
                  "--product", "--key", "--from"},
                 {}, args, error)) {
    return UsageError("root", error);
  }
  if (args.positional.empty()) return UsageError("root", "expected a subcommand");
  const std::string& command = args.positional[0];
  if (command == "init") return Init(args);
  if (command == "builtin") return Builtin(args);
  if (command == "next") return Next(args);
  if (command == "add-key" || command == "remove-key" || command == "threshold" || command == "expires") {
    return Edit(command, args);
  }
  if (command == "sign") return Sign(args);
  if (command == "merge") return Merge(args);
  if (command == "verify") return Verify(args);
  return UsageError("root", "unknown subcommand " + command);
}

}  // namespace tvgpub
