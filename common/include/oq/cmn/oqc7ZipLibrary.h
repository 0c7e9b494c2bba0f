// The archive codec library (7z.so), loaded at run time.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqc7ZipLibraryImpl;

// Archive formats; any other value is treated as 7z.
enum oqeArchiveFormat {
  ARCHIVE_FORMAT_7Z = 1,
  ARCHIVE_FORMAT_ZIP = 2,
};

// Compression level, passed unchanged to the archive writer as its "x" property.
enum oqeCompressLevel {
  COMPRESS_LEVEL_STORE = 0,
  COMPRESS_LEVEL_FASTEST = 1,
  COMPRESS_LEVEL_DEFAULT = 2,
  COMPRESS_LEVEL_FAST = 3,
  COMPRESS_LEVEL_NORMAL = 5,
  COMPRESS_LEVEL_MAXIMUM = 7,
  COMPRESS_LEVEL_ULTRA = 9,
};

// Owns the dynamic-loader handle of one codec library and the address of its "CreateObject".
// Not copyable. A loaded library stays loaded until Free, a new Load or destruction.
class oqc7ZipLibrary {
 public:
  oqc7ZipLibrary();
  ~oqc7ZipLibrary();
  oqc7ZipLibrary(const oqc7ZipLibrary&) = delete;
  oqc7ZipLibrary& operator=(const oqc7ZipLibrary&) = delete;

  // Unloads any library loaded before, then loads path ("7z.so" through the loader's search when
  // path is empty) with local symbol binding. False when it cannot be loaded or lacks
  // "CreateObject"; nothing stays loaded then.
  bool Load(const oqString& path);
  // Unloads the library; nothing when none is loaded.
  void Free();
  bool IsLoaded() const;
  // Calls the library's CreateObject(classId, interfaceId, out); classId and interfaceId point at
  // 16-byte class and interface identifiers. True when its result code is not negative; false
  // when nothing is loaded. A created object carries one reference for the caller.
  bool CreateObject(const void* classId, const void* interfaceId, void** out) const;

  // The codec's string allocator, for user callbacks that hand a password to the codec (which
  // frees it). Uses the exports of a codec library loaded in this process; null when none is
  // loaded or the allocation fails.
  static wchar_t* SysAllocString(const wchar_t* text);
  // Frees a string from SysAllocString (or one the codec returned); null is ignored.
  static void SysFreeString(wchar_t* text);

  // Implementation access for the library's own archive classes.
  oqc7ZipLibraryImpl* GetImpl() const { return m_pImpl; }

 private:
  oqc7ZipLibraryImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
