/*
 * Rebuilds a file by streaming one zstd frame through a decoder that has the mapped base as its
 * prefix, writing and hashing each piece of output as it appears. What the frame header declares
 * is checked first, so an unfit size or memory need ends the call before a decoder exists. The
 * loop then enforces the size on the real output, since a header may leave it out. The mapping has
 * to outlive the decoder, which refers to the base without copying it.
 */
#define ZSTD_STATIC_LINKING_ONLY  // frame header and memory estimate of a frame
#include "run/oqDeltaPatch.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <vector>

#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcHash.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt64;

namespace {

// Size of the input and of the output buffer alike, hence the factor two in the memory check.
constexpr std::size_t kChunk = 1u << 20;

struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// A read-only private mapping of a whole file; empty files map to nothing.
class Mapping {
 public:
  bool Map(int fd, oqString& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      error = "base is no regular file";
      return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty base keeps a null pointer and size 0 and goes to
    // the decoder as an empty prefix.
    if (size_ == 0) return true;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      // data_ is set only after a successful mapping, so the destructor never unmaps a failed one.
      size_ = 0;
      error = oqcStringUtil::Format("base cannot be mapped (errno %d)", errno);
      return false;
    }
    data_ = at;
    ::madvise(data_, size_, MADV_SEQUENTIAL);
    return true;
  }
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads up to size bytes (fewer only at the end of the file); -1 on failure.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  // A single read may return less than asked before the end of the file, so the loop goes on until
  // the buffer is full or read gives 0. A result of 0 therefore means the end.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool oqfApplyDelta(int baseFd, int deltaFd, int outFd, oqUInt64 expectedSize, std::size_t memoryLimit,
                   oqString& sha256, oqString& error) {
  sha256.clear();
  error.clear();
  Mapping base;
  if (!base.Map(baseFd, error)) return false;

  std::vector<char> in(kChunk), out(kChunk);
  ssize_t filled = ReadSome(deltaFd, in.data(), in.size());
  if (filled < 0) {
    error = "delta cannot be read";
    return false;
  }
  // The frame header says what decoding will take before anything is allocated for it.
  ZSTD_frameHeader header{};
  // The call gives 0 only for a complete header; a positive result asks for more bytes, so an
  // empty or very short delta is refused here too. The type check turns away skippable frames,
  // which carry no content.
  if (ZSTD_getFrameHeader(&header, in.data(), static_cast<std::size_t>(filled)) != 0 ||
      header.frameType != ZSTD_frame) {
    error = "damaged (no frame header)";
    return false;
  }
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != expectedSize) {
    error = oqcStringUtil::Format("frame declares %" PRIu64 " bytes, %" PRIu64 " published",
                                  static_cast<oqUInt64>(header.frameContentSize), expectedSize);
    return false;
  }
  // With an 8 MiB estimate the two buffers bring the need to 10 MiB, which a limit of 9 MiB
  // refuses. If the estimate itself fails, the message reports 0 bytes.
  const std::size_t needed = ZSTD_estimateDStreamSize_fromFrame(in.data(), static_cast<std::size_t>(filled));
  // Our two chunk buffers count too.
  if (ZSTD_isError(needed) || needed + 2 * kChunk > memoryLimit) {
    error = oqcStringUtil::Format("needs %zu bytes of memory, limit %zu", ZSTD_isError(needed) ? 0 : needed + 2 * kChunk,
                                  memoryLimit);
    return false;
  }

  std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  // Finds the smallest power of two that holds the frame's window: 3 MiB gives 22, as 2^21 is 2
  // MiB and 2^22 is 4 MiB. Without this setting zstd would refuse windows above its default limit
  // even when memoryLimit allows them.
  unsigned windowLogMax = ZSTD_WINDOWLOG_MIN;
  while (windowLogMax < ZSTD_WINDOWLOG_MAX && (std::size_t{1} << windowLogMax) < header.windowSize) ++windowLogMax;
  if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, static_cast<int>(windowLogMax))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()))) {
    error = "decoder cannot be set up";
    return false;
  }

  oq::cmn::oqcHash hash;
  hash.SHA2Init();
  oqUInt64 written = 0;
  std::size_t pending = 1;  // ZSTD_decompressStream's hint: 0 once the frame is complete
  bool atEnd = false;
  ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(filled), 0};
  for (;;) {
    if (input.pos == input.size && !atEnd) {
      filled = ReadSome(deltaFd, in.data(), in.size());
      if (filled < 0) {
        error = "delta cannot be read";
        return false;
      }
      atEnd = filled == 0;
      input = {in.data(), static_cast<std::size_t>(filled), 0};
    }
    if (pending == 0) {
      // One frame and nothing after it.
      if (input.pos < input.size) {
        error = "damaged (data after the frame)";
        return false;
      }
      if (atEnd) break;
      // The frame is complete but the file may go on, so another read has to confirm the end. A
      // delta of exactly 1 MiB fills the first chunk and needs a second read that returns 0.
      continue;
    }
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    pending = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(pending)) {
      error = oqcStringUtil::Format("damaged (%s)", ZSTD_getErrorName(pending));
      return false;
    }
    // Checked before the write, so outFd never receives more than expectedSize bytes. Since
    // written never exceeds expectedSize, the subtraction cannot wrap.
    if (output.pos > expectedSize - written) {
      error = oqcStringUtil::Format("longer than %" PRIu64 " bytes", expectedSize);
      return false;
    }
    if (output.pos > 0) {
      if (!oq::cmn::oqfWriteAll(outFd, out.data(), output.pos)) {
        error = oqcStringUtil::Format("result cannot be written (errno %d)", errno);
        return false;
      }
      hash.SHA2Update(out.data(), static_cast<oq::cmn::oqUInt32>(output.pos));
      written += output.pos;
    } else if (pending != 0 && atEnd && input.pos == input.size) {
      // Reached only when the input is used up and the decoder gave nothing more; output it still
      // held back has been drained by earlier rounds.
      error = "damaged (frame cut short)";
      return false;
    }
  }
  if (written != expectedSize) {
    error = oqcStringUtil::Format("%" PRIu64 " bytes instead of %" PRIu64, written, expectedSize);
    return false;
  }
  // The digest is set as the last step, so each failure above leaves sha256 empty.
  hash.SHA2Finish();
  sha256 = oqcStringUtil::ToLower(hash.GetSHA2());
  return true;
}
