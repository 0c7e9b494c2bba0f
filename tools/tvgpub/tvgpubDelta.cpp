/*
 * Writes a delta as one zstd frame, and reads back the rebuilt size that such a frame declares.
 * MakeDelta maps both inputs, takes the window from DeltaWindowLog, gives zstd the base as a
 * prefix and streams the target into a newly created file. DeltaContentSize relies on the size
 * pledged there, because zstd stores it in the frame header. The define has to stand before zstd.h
 * is included.
 */
#define ZSTD_STATIC_LINKING_ONLY  // window bounds
#include "tvgpubDelta.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "oq/cmn/oqDurableFile.h"

namespace tvgpub {

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// A whole file mapped read-only, or nothing for an empty one.
class MappedFile {
 public:
  bool Open(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      error = path + ": cannot read: " + std::strerror(errno);
      return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file succeeds with data() null and size() 0.
    if (size_ == 0) return true;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (at == MAP_FAILED) {
      size_ = 0;
      error = path + ": cannot map: " + std::strerror(errno);
      return false;
    }
    data_ = at;
    return true;
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

bool DeltaContentSize(const std::string& deltaPath, oq::cmn::oqUInt64& size) {
  // The longest frame header fits in this buffer, so one read is enough; a shorter file passes on
  // just the bytes it has.
  char header[ZSTD_FRAMEHEADERSIZE_MAX];
  const int fd = ::open(deltaPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (got <= 0) return false;
  const unsigned long long declared = ZSTD_getFrameContentSize(header, static_cast<std::size_t>(got));
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) return false;
  size = declared;
  return true;
}

unsigned DeltaWindowLog(oq::cmn::oqUInt64 baseSize, oq::cmn::oqUInt64 targetSize) {
  // A byte of the target finds its old place about one base length back: the window is the next power
  // of two above the larger of the two.
  const oq::cmn::oqUInt64 larger = baseSize > targetSize ? baseSize : targetSize;
  // For a base of 1000 bytes and a target of 3000, 2^11 = 2048 is still too small and 2^12 = 4096
  // ends the loop, giving 12. A size of exactly 4096 gives 13, because the comparison includes
  // equality.
  unsigned log = ZSTD_WINDOWLOG_MIN;
  while (log < ZSTD_WINDOWLOG_MAX && (oq::cmn::oqUInt64{1} << log) <= larger) ++log;
  return log;
}

bool MakeDelta(const std::string& basePath, const std::string& targetPath, const std::string& outPath,
               std::string& error) {
  // zstd refers to the prefix without copying it, so the mappings must outlive the compression.
  MappedFile base, target;
  if (!base.Open(basePath, error) || !target.Open(targetPath, error)) return false;
  std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
  const unsigned windowLog = DeltaWindowLog(base.size(), target.size());
  if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kDeltaLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, static_cast<int>(windowLog))) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), target.size())) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()))) {
    error = outPath + ": cannot set up the delta compressor";
    return false;
  }
  // O_EXCL makes an existing file an error, and this early return skips the unlink below, so that
  // file stays untouched.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    error = outPath + ": cannot create: " + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  ZSTD_inBuffer input{target.data(), target.size(), 0};
  bool ok = true;
  for (;;) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    // The whole input is offered at once with ZSTD_e_end; the result is what zstd still has to
    // flush, so the loop runs until it is 0. An empty target still produces a frame.
    const std::size_t left = ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left)) {
      error = outPath + ": " + ZSTD_getErrorName(left);
      ok = false;
      break;
    }
    if (!oq::cmn::oqfWriteAll(out, buffer.data(), output.pos)) {
      error = outPath + ": cannot write: " + std::strerror(errno);
      ok = false;
      break;
    }
    if (left == 0) break;
  }
  if (ok && ::fsync(out) != 0) {
    error = outPath + ": cannot flush: " + std::strerror(errno);
    ok = false;
  }
  // close can report a late write error, but it must not replace the message of an earlier
  // failure.
  if (::close(out) != 0 && ok) {
    error = outPath + ": cannot write: " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(outPath.c_str());
  return ok;
}

}  // namespace tvgpub
