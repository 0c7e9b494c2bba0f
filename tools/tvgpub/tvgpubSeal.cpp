// seal and unseal: sealed files with the build's sealing key, through the crypto module. The two
// directions share their checks.
#include <cstdio>
#include <memory>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcPathUtil.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubMessages.h"

namespace tvgpub {

namespace {

const char kSealHelp[] =
    "usage: tvgpub seal IN OUT\n"
    "Seals the file IN (ARIA-256-CBC with this build's sealing key and initial value, the format the agent\n"
    "reads) into OUT. OUT is written under a temporary name and renamed at the end; - is standard output,\n"
    "a pipe or a device is written through, a symbolic link to a file is refused.\n";
const char kUnsealHelp[] =
    "usage: tvgpub unseal IN OUT\n"
    "Unseals the sealed file IN into OUT. Fails for a file sealed with another key, a damaged or truncated\n"
    "file; OUT is then left untouched. OUT is written as seal writes it (- is standard output).\n";

// seal and unseal share their checks: two paths, an existing input, an output folder.
int SealOrUnseal(const std::vector<std::string>& words, bool seal) {
  // The command word goes into the usage errors and messages, so one body can serve both
  // directions.
  const char* name = seal ? "seal" : "unseal";
  if (WantsHelp(words)) {
    std::fputs(seal ? kSealHelp : kUnsealHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {}, {}, args, error)) return UsageError(name, error);
  if (args.positional.size() != 2) return UsageError(name, "expected IN and OUT");
  const std::string& in = args.positional[0];
  const std::string& out = args.positional[1];
  std::string content;
  // The content is read just for these checks; the sealer reads IN again by its path. An
  // unreadable or empty IN is thus reported before anything is done about OUT.
  if (!ReadWholeFile(in, content, error)) return Fail(error);
  if (content.empty()) return Fail(in + ": empty file: there is nothing to " + name);
  // The largest accepted size is 2^32 - 17 bytes: 0xFFFFFFEF plus a further 16-byte block is
  // exactly 0xFFFFFFFF, which still fits in 32 bits. Unsealing has no such limit here.
  if (seal && content.size() > 0xFFFFFFEFu) return Fail(in + ": too large to seal");

  // The sealer writes to pending.path(), and Commit below is the last step. Each failure before it
  // returns without committing.
  PendingFile pending(out);
  if (!pending.Prepare(error)) return Fail(error);
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  const bool ok = seal ? sealer->SealFile(in, pending.path()) : sealer->UnsealFile(in, pending.path());
  if (!ok) {
    // IN has been read in full by now, so a failure to seal is blamed on the output, while a
    // failure to unseal is blamed on the content of IN.
    if (seal) return Fail(out + ": cannot write the sealed file (does its folder exist?)");
    return Fail(in + ": cannot unseal: not sealed with this build's key, damaged or truncated");
  }
  if (!IsRegularFile(pending.path())) return Fail(out + ": cannot write (does its folder exist?)");
  if (!pending.Commit(error)) return Fail(error);
  return 0;
}

}  // namespace

int RunSeal(const std::vector<std::string>& words) { return SealOrUnseal(words, true); }
int RunUnseal(const std::vector<std::string>& words) { return SealOrUnseal(words, false); }

}  // namespace tvgpub
