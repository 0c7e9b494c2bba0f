#include "oqcFileUtilImpl.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "oq/cmn/oqcBinary.h"
#include "oq/cmn/oqcFile.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oqcDirUtilImpl.h"
#include "oqcPathUtilImpl.h"

namespace oq {
namespace cmn {
namespace {

// Copy streams through one fixed buffer, so any size copies in constant memory.
const std::size_t kCopyBufferSize = 64 * 1024;

// The target's folder exists afterwards (created when missing). A target without any
// '/' has no folder and fails.
bool EnsureFolderOf(const oqString& target) {
  const oqString folder = oqcPathUtilImpl::GetDirectoryName(target);
  return oqcDirUtilImpl::IsExists(folder) || oqcDirUtilImpl::Create(folder);
}

bool CopyBytes(FILE* source, FILE* target) {
  if (fseeko(source, 0, SEEK_END) != 0) return false;
  off_t remaining = ftello(source);
  if (remaining < 0 || fseeko(source, 0, SEEK_SET) != 0) return false;
  std::vector<char> buffer(kCopyBufferSize);
  while (remaining > 0) {
    const std::size_t chunk =
        remaining < static_cast<off_t>(buffer.size()) ? static_cast<std::size_t>(remaining) : buffer.size();
    // A short read or write means the target would not be a copy of the source.
    if (fread(buffer.data(), 1, chunk, source) != chunk) return false;
    if (fwrite(buffer.data(), 1, chunk, target) != chunk) return false;
    remaining -= static_cast<off_t>(chunk);
  }
  return true;
}

}  // namespace

bool oqcFileUtilImpl::IsExists(const oqString& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool oqcFileUtilImpl::Delete(const oqString& path) {
  if (path.empty()) return false;
  if (!IsExists(path)) return true;
  return unlink(path.c_str()) == 0;
}

bool oqcFileUtilImpl::Copy(const oqString& source, const oqString& target, bool overwrite) {
  if (source.empty() || target.empty() || !IsExists(source)) return false;
  if (IsExists(target) && !overwrite) return false;
  struct stat sourceStatus {};
  if (stat(source.c_str(), &sourceStatus) != 0) return false;
  // Opening the target "wb" would truncate the source when both name the same file.
  struct stat targetStatus {};
  if (stat(target.c_str(), &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
      targetStatus.st_ino == sourceStatus.st_ino) {
    return false;
  }
  if (!EnsureFolderOf(target)) return false;

  FILE* in = fopen(source.c_str(), "rbe");
  if (in == nullptr) return false;
  FILE* out = fopen(target.c_str(), "wbe");
  if (out == nullptr) {
    fclose(in);
    return false;
  }
  bool copied = CopyBytes(in, out);
  fclose(in);
  // Buffered data reaches the file only at fclose: its failure is a failed write.
  if (fclose(out) != 0) copied = false;
  if (!copied) return false;
  // A copy made by a privileged process must not hand out its privileges: no set-id or sticky bit.
  return chmod(target.c_str(), sourceStatus.st_mode & 0777) == 0;
}

bool oqcFileUtilImpl::Move(const oqString& source, const oqString& target, bool overwrite) {
  if (source.empty() || target.empty()) return false;
  if (!overwrite && IsExists(target)) return false;
  if (!IsExists(source)) return false;
  if (!EnsureFolderOf(target)) return false;
  return rename(source.c_str(), target.c_str()) == 0;
}

bool oqcFileUtilImpl::SetHidden(const oqString& path, bool hidden) {
  if (path.empty()) return false;
  oqString resolved;
  if (!oqcPathUtilImpl::GetAbsolutePathName(path, resolved)) return false;
  const oqString folder = oqcPathUtilImpl::GetDirectoryName(resolved);
  const oqString name = oqcPathUtilImpl::GetFileName(resolved, true);
  const bool isHidden = !name.empty() && name[0] == '.';
  if (hidden == isHidden) return true;
  const oqString newName = hidden ? "." + name : name.substr(1);
  return rename(path.c_str(), (folder + newName).c_str()) == 0;
}

bool oqcFileUtilImpl::SetReadOnly(const oqString& path, bool readOnly, oqUInt32 flags) {
  if (path.empty()) return false;
  // The agreed modes, uneven ones included: writable with the others' flag alone is 0624.
  mode_t mode = readOnly ? 0400 : 0600;
  if ((flags & USRFLAG_GROUP) != 0) mode |= readOnly ? 0040 : 0060;
  if ((flags & USRFLAG_OTHERS) != 0) mode |= readOnly ? 0004 : 0024;
  return chmod(path.c_str(), mode) == 0;
}

bool oqcFileUtilImpl::GetBinary(const oqString& path, oqcBinary& binary) {
  oqcFile file(path, 0);
  // A file that cannot be opened, or is empty, leaves the buffer empty: no stale bytes survive.
  if (file.GetHandle() == -1) {
    binary.SetSize(0);
    return false;
  }
  const oqInt64 size = file.GetSize();
  if (size <= 0) {
    binary.SetSize(0);
    return false;
  }
  if (static_cast<oqUInt64>(size) > 0xFFFFFFFFull) return false;
  const oqUInt32 length = static_cast<oqUInt32>(size);
  binary.SetSize(length);
  return file.Read(binary.GetBinary(), length) == length;
}

bool oqcFileUtilImpl::SetBinary(const oqString& path, const oqcBinary& binary) {
  // The parent folder must exist or be made; a path without a folder part names none, so it fails.
  const oqString folder = oqcPathUtilImpl::GetDirectoryName(path);
  if (!oqcDirUtilImpl::IsExists(folder) && !oqcDirUtilImpl::Create(folder)) return false;
  oqcFile file(path, 1 | 0x200 | 0x400);  // write only, create, truncate
  if (file.GetHandle() == -1) return false;
  return file.Write(binary.GetBinary(), binary.GetSize()) == binary.GetSize();
}

}  // namespace cmn
}  // namespace oq
