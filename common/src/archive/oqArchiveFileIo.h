// File streams, file information, times, attributes and text conversions at the codec boundary.
#pragma once

#include <mutex>

#include "oq/cmn/oqTypes.h"
#include "oqArchiveCodecAbi.h"

namespace oq {
namespace cmn {
namespace codec {

// Seekable read stream over a POSIX file; thread-safe.
class InFileStream final : public IInStream, public IStreamGetSize {
 public:
  InFileStream() = default;
  // Opens path read-only; false when it cannot be opened or is not a regular file.
  bool Open(const oqString& path);

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;
  HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override;
  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override;
  HRESULT GetSize(std::uint64_t* size) override;

 private:
  ~InFileStream();
  RefCount m_refs;
  std::mutex m_mutex;
  int m_fd = -1;
};

// Seekable write stream over a POSIX file; thread-safe.
class OutFileStream final : public IOutStream {
 public:
  OutFileStream() = default;
  // Creates path write-only with mode 0644 (less umask), never following a symbolic link in the
  // last component. exclusive: fail when it exists; otherwise an existing file is truncated.
  bool Create(const oqString& path, bool exclusive);
  // Sets the modification time of the open file; false when it is closed or the call fails.
  bool SetModificationTime(const FILETIME& time);
  // Closes the file; S_OK when it was closed already.
  HRESULT Close();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;
  HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) override;
  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override;
  HRESULT SetSize(std::uint64_t size) override;

 private:
  ~OutFileStream();
  RefCount m_refs;
  std::mutex m_mutex;
  int m_fd = -1;
};

// What the file-information lookup reports for one path (symbolic links followed).
struct FileInformation {
  std::uint32_t attributes = 0;  // Windows bits | 0x8000 | st_mode << 16
  FILETIME creationTime{};       // status-change time
  FILETIME accessTime{};
  FILETIME writeTime{};
  std::uint64_t size = 0;  // 0 for directories
  oqString name;           // last path component
};
bool GetFileInformation(const oqString& path, FileInformation& info);

// Applies archive attributes to an extracted file or directory: the POSIX permission bits of a
// stored plain file or folder when the attributes carry them, else the read-only bit. The result
// is at most 0755 (no set-id or sticky bit, no write for group or others); folders stay writable
// and searchable by their owner. Never follows a symbolic link.
bool SetFileAttributes(const oqString& path, std::uint32_t attributes);

std::uint64_t FileTimeToTicks(const FILETIME& time);
FILETIME TicksToFileTime(std::uint64_t ticks);

}  // namespace codec
}  // namespace cmn
}  // namespace oq
