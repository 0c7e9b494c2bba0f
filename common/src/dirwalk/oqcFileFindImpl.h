// Implementation of oqcFileFind.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcDateTime;

class oqcFileFindImpl {
 public:
  oqcFileFindImpl();
  virtual ~oqcFileFindImpl();
  oqcFileFindImpl(const oqcFileFindImpl&) = delete;
  oqcFileFindImpl& operator=(const oqcFileFindImpl&) = delete;

  void SetFilter(const oqString& pattern);
  bool FindFirst(const oqString& path);
  bool FindNext();
  void Close();

  oqString GetFileName() const;
  oqString GetPathName() const;
  oqString GetRootDir() const { return m_root; }
  oqString GetAlternateFileName() const { return oqString(); }
  oqInt64 GetSize() const;
  bool IsDirectory() const { return S_ISDIR(m_status.st_mode); }
  bool IsNormal() const { return S_ISREG(m_status.st_mode); }
  bool IsDevice() const { return S_ISBLK(m_status.st_mode); }
  bool IsReadOnly() const { return (m_status.st_mode & 0777) == 0444; }
  bool IsDots() const;
  bool IsHidden() const;
  bool IsSystem() const { return false; }
  bool IsReParsePoint() const { return false; }

  bool GetCreationTime(oqcDateTime& dateTime) const;
  bool GetLastAccessTime(oqcDateTime& dateTime) const;
  bool GetLastWriteTime(oqcDateTime& dateTime) const;
  bool GetCreationTime(oqString& text) const;
  bool GetLastAccessTime(oqString& text) const;
  bool GetLastWriteTime(oqString& text) const;

  // Device and inode of the current entry (links followed).
  dev_t GetDevice() const { return m_status.st_dev; }
  ino_t GetInode() const { return m_status.st_ino; }

 private:
  bool IsOpen() const { return m_stream != nullptr && m_hasEntry; }
  // Reads entries until one matches the filter. An entry whose status cannot be read ends
  // the search when failOnStatus is set and is skipped otherwise.
  bool Advance(bool failOnStatus);

  DIR* m_stream = nullptr;
  bool m_hasEntry = false;
  oqString m_entryName;  // copied: the readdir record is reused by the next call
  struct stat m_status {};
  oqString m_root;
  oqString m_filter;
};

}  // namespace cmn
}  // namespace oq
