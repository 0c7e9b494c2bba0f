/*
 * Encrypts and decrypts files, strings and memory buffers with ARIA-256 in CBC mode through the
 * crypto module, and writes the agent's sealed error log on top of that. The file and string
 * methods of oqcFileSealer stage their content in WipedBuffers and go through Seal or Unseal, the
 * two places that call the module's cipher. Key, IV and mode are loaded once in the constructor
 * and serve both directions. A sealer built on a null module is valid, but its operations return
 * false; the error log then falls back to the console.
 */
#include "manifest/oqcFileSealer.h"

#include <string.h>

#include <cstdio>
#include <limits>
#include <vector>

#include "module/oqcCryptoModule.h"
#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcFile.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcFile;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt8;

// Joined to the folder without a separator, so the folder handed to oqfWriteErrorLogIn has to end
// with a slash for the log to land inside it.
const char kErrorLogFileName[] = "tvgerr.oqt";

namespace {

// oqcFile option words: read only; write only + create + truncate (two spellings of the same request).
constexpr oqUInt32 kOpenRead = 16;
constexpr oqUInt32 kOpenWriteFile = 1793;
constexpr oqUInt32 kOpenWriteText = 1665;
// Also the headroom kept below the 32-bit maximum, so that adding a full block of padding to an
// accepted length cannot wrap.
constexpr oqUInt32 kBlockSize = 16;

// A zero-filled byte buffer that is wiped before its memory is released: it holds plaintext of sealed
// documents or the key-dependent output of a failed decryption.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t size) : m_bytes(size, 0) {}
  ~WipedBuffer() {
    // explicit_bzero because a plain memset just before the release may be optimised away.
    if (!m_bytes.empty()) explicit_bzero(m_bytes.data(), m_bytes.size());
  }
  // Declaring the copy operations deleted also suppresses the implicit moves, so a buffer is
  // handed on by reference only.
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  oqUInt8* data() { return m_bytes.data(); }
  // The narrowing loses nothing as long as sizes stay within 32 bits, which ReadWholeFile's limit
  // and GetSealedSize ensure.
  oqUInt32 size() const { return static_cast<oqUInt32>(m_bytes.size()); }
  void resize(size_t size) { m_bytes.resize(size, 0); }

 private:
  std::vector<oqUInt8> m_bytes;
};

// Reads a whole file; false when it cannot be opened, is empty, delivers nothing, or is too large for a
// sealed length to be expressed in 32 bits.
bool ReadWholeFile(const oqString& path, WipedBuffer& content) {
  if (path.empty()) return false;
  oqcFile file;
  if (!file.Open(path, kOpenRead)) return false;
  const oqInt64 size = file.GetSize();
  // The largest accepted size is 4294967279 bytes, which GetSealedSize turns into 4294967280,
  // still a 32-bit value.
  if (size <= 0 || size > static_cast<oqInt64>(std::numeric_limits<oqUInt32>::max() - kBlockSize)) return false;
  content.resize(static_cast<size_t>(size));
  oqUInt32 filled = 0;
  while (filled < content.size()) {
    const oqUInt32 n = file.Read(content.data() + filled, content.size() - filled);
    // A file that got shorter after GetSize ends the loop here and is taken with what was
    // delivered.
    if (n == 0) break;
    filled += n;
  }
  if (filled == 0) return false;
  // Drops the zero fill behind the delivered bytes, which would otherwise be sealed or unsealed as
  // content: 100 announced and 60 read leaves 60.
  content.resize(filled);
  return true;
}

// Repeats short writes until the whole size is out; a write of zero bytes is a failure, and the
// destination may by then hold only part of the data.
bool WriteWholeFile(const oqString& path, oqUInt32 option, const oqUInt8* data, oqUInt32 size) {
  oqcFile file;
  if (!file.Open(path, option)) return false;
  oqUInt32 written = 0;
  while (written < size) {
    const oqUInt32 n = file.Write(data + written, size - written);
    if (n == 0) return false;
    written += n;
  }
  return true;
}

}  // namespace

// The module is borrowed and must outlive the sealer. The static_asserts tie the settings' arrays
// to the key structure, so the memcpy calls can neither overrun nor leave part of the key unset.
oqcFileSealer::oqcFileSealer(oqcCryptoModule* module) : m_key(), m_mode(ARIA_OP_CBC), m_module(module) {
  static_assert(sizeof(m_key.key) == sizeof(tvg::settings::kSealKey), "sealing key length");
  static_assert(sizeof(m_key.iv) == sizeof(tvg::settings::kSealIv), "sealing IV length");
  m_key.key_len = ARIA_KEY_256;
  memcpy(m_key.key, tvg::settings::kSealKey, sizeof(m_key.key));
  memcpy(m_key.iv, tvg::settings::kSealIv, sizeof(m_key.iv));
}

oqcFileSealer::~oqcFileSealer() {
  explicit_bzero(&m_key, sizeof(m_key));
  explicit_bzero(&m_mode, sizeof(m_mode));
  m_module = nullptr;
}

// Padding always adds 1 to 16 bytes, so a full block grows by another one: 15 gives 16, 16 gives
// 32. A length too large for 32 bits gives 0, which Seal then rejects as an output without room.
oqUInt32 oqcFileSealer::GetSealedSize(oqUInt32 n) {
  if (n > std::numeric_limits<oqUInt32>::max() - kBlockSize) return 0;
  return (n + kBlockSize) & ~(kBlockSize - 1);
}

// outLen carries the capacity of out on entry and the sealed length on success; on failure it
// keeps its value, because the module works on a local copy.
bool oqcFileSealer::Seal(const oqUInt8* in, oqUInt32 inLen, oqUInt8* out, oqUInt32& outLen) {
  if (m_module == nullptr || in == nullptr || inLen == 0 || out == nullptr || outLen == 0) return false;
  oqUInt32 length = outLen;
  if (m_module->EncSymk(&m_key, m_mode, in, inLen, out, &length) != TV_OK) return false;
  outLen = length;
  return true;
}

// Same length contract as Seal. After a failure out may hold output of the failed decryption, so
// callers here pass a WipedBuffer and copy from it only on success.
bool oqcFileSealer::Unseal(const oqUInt8* in, oqUInt32 inLen, oqUInt8* out, oqUInt32& outLen) {
  if (m_module == nullptr || in == nullptr || inLen == 0 || out == nullptr || outLen == 0) return false;
  oqUInt32 length = outLen;
  if (m_module->DecSymk(&m_key, m_mode, in, inLen, out, &length) != TV_OK) return false;
  outLen = length;
  return true;
}

// The source is read and sealed in memory before the destination is opened for truncation, so a
// failed read or encryption leaves the destination untouched.
bool oqcFileSealer::SealFile(const oqString& source, const oqString& destination) {
  if (m_module == nullptr || destination.empty()) return false;
  WipedBuffer plain(0);
  if (!ReadWholeFile(source, plain)) return false;
  WipedBuffer sealed(GetSealedSize(plain.size()));
  oqUInt32 length = sealed.size();
  if (!Seal(plain.data(), plain.size(), sealed.data(), length)) return false;
  return WriteWholeFile(destination, kOpenWriteFile, sealed.data(), length);
}

bool oqcFileSealer::UnsealFile(const oqString& source, const oqString& destination) {
  if (m_module == nullptr || destination.empty()) return false;
  WipedBuffer sealed(0);
  if (!ReadWholeFile(source, sealed)) return false;
  // The plaintext is never longer than its padded, sealed form, so the sealed size is room enough.
  WipedBuffer plain(sealed.size());
  oqUInt32 length = plain.size();
  if (!Unseal(sealed.data(), sealed.size(), plain.data(), length)) return false;
  return WriteWholeFile(destination, kOpenWriteFile, plain.data(), length);
}

bool oqcFileSealer::UnsealFileToString(const oqString& source, oqString& text) {
  if (m_module == nullptr) return false;
  WipedBuffer sealed(0);
  if (!ReadWholeFile(source, sealed)) return false;
  WipedBuffer plain(sealed.size());
  oqUInt32 length = plain.size();
  if (!Unseal(sealed.data(), sealed.size(), plain.data(), length)) return false;
  // Text documents end at their first zero byte; the padding has been zeroed.
  const char* begin = reinterpret_cast<const char*>(plain.data());
  // strnlen stops at length when there is no zero byte. Text is assigned only here, so the
  // caller's string survives a failure.
  text.assign(begin, strnlen(begin, length));
  return true;
}

bool oqcFileSealer::UnsealFileToBuffer(const oqString& source, oqUInt8*& buffer, oqUInt32& length) {
  if (m_module == nullptr) return false;
  WipedBuffer sealed(0);
  if (!ReadWholeFile(source, sealed)) return false;
  WipedBuffer plain(sealed.size());
  oqUInt32 plainLength = plain.size();
  if (!Unseal(sealed.data(), sealed.size(), plain.data(), plainLength)) return false;
  // The caller owns this array and frees it with delete[]; buffer and length are set on success
  // only. An empty plaintext still gets one zeroed byte.
  buffer = new oqUInt8[plainLength > 0 ? plainLength : 1]();
  memcpy(buffer, plain.data(), plainLength);
  length = plainLength;
  return true;
}

bool oqcFileSealer::UnsealBuffer(const void* data, oqUInt32 size, void* output, oqUInt32& length) {
  if (m_module == nullptr || data == nullptr || size == 0 || output == nullptr || length == 0) return false;
  // Both sides are staged: the input may share memory with the output, and a failed decryption must
  // leave the caller's buffer as it was.
  WipedBuffer in(size);
  memcpy(in.data(), data, size);
  // Bounded by the caller's capacity, so the copy to output fits, and by the input size, which
  // plaintext cannot exceed: size 48 with length 1000 gives 48, with length 20 gives 20.
  WipedBuffer out(length < size ? length : size);
  oqUInt32 plainLength = out.size();
  if (!Unseal(in.data(), in.size(), out.data(), plainLength)) return false;
  memcpy(output, out.data(), plainLength);
  length = plainLength;
  return true;
}

// length is the capacity of output on entry; GetSealedSize of the text's size tells how much is
// needed. The size check comes before the cast to 32 bits, which would otherwise cut the length.
bool oqcFileSealer::SealString(const oqString& text, void* output, oqUInt32& length) {
  if (m_module == nullptr || text.empty() || output == nullptr || length == 0) return false;
  if (text.size() > std::numeric_limits<oqUInt32>::max() - kBlockSize) return false;
  return Seal(reinterpret_cast<const oqUInt8*>(text.data()), static_cast<oqUInt32>(text.size()),
              static_cast<oqUInt8*>(output), length);
}

bool oqcFileSealer::SealStringToFile(const oqString& text, const oqString& destination) {
  if (m_module == nullptr || text.empty() || destination.empty()) return false;
  if (text.size() > std::numeric_limits<oqUInt32>::max() - kBlockSize) return false;
  const oqUInt32 size = static_cast<oqUInt32>(text.size());
  WipedBuffer sealed(GetSealedSize(size));
  oqUInt32 length = sealed.size();
  if (!Seal(reinterpret_cast<const oqUInt8*>(text.data()), size, sealed.data(), length)) return false;
  return WriteWholeFile(destination, kOpenWriteText, sealed.data(), length);
}

// Every way to fail, whether an empty folder, no module, an oversized record or a failed write,
// leaves written false and ends in the console messages.
void oqfWriteErrorLogIn(const oqString& agentFolder, const oqString& message) {
  bool written = false;
  if (!agentFolder.empty()) {
    oqcCryptoModule* module =
        oqfGetCryptoModule(oqcStringUtil::Format("%s/%s", agentFolder.c_str(), kCryptoModuleFileName));
    oqcFileSealer sealer(module);
    // The new record replaces the old one in a single rename: a write that fails (a full disk)
    // leaves the previous log readable.
    const oqString record = message + "\n";
    if (record.size() <= std::numeric_limits<oqUInt32>::max() - kBlockSize) {
      WipedBuffer sealed(oqcFileSealer::GetSealedSize(static_cast<oqUInt32>(record.size())));
      oqUInt32 length = sealed.size();
      // SealString sets length to the sealed size before the write on the right of && uses it. The
      // added newline keeps the record non-empty, so even an empty message can be sealed.
      written = sealer.SealString(record, sealed.data(), length) &&
                oq::cmn::oqfWriteFileAtomically(agentFolder + kErrorLogFileName, sealed.data(), length, 0600);
    }
  }
  if (!written) {
    std::fputs("not write log\n", stdout);
    std::fflush(stdout);
    // The failure would otherwise show nowhere: the usual cause (a folder this user may not write)
    // keeps the log from being written too.
    std::fprintf(stderr, "tvginst: cannot write the error log %s%s; the failure: %s\n", agentFolder.c_str(),
                 kErrorLogFileName, message.c_str());
  }
}

void oqfWriteErrorLog(const oqString& message) {
  oqfWriteErrorLogIn(oqcPathUtil::GetDirectoryName(oqcPathUtil::GetMainModulePathName()), message);
}
