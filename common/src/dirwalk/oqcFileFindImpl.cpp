/*
 * Walks a directory stream and keeps the current entry's name and status in members that the
 * getters read. FindFirst opens the stream and resolves the root, and both it and FindNext leave
 * the reading and filtering to Advance. A current entry exists only while the stream is open and
 * m_hasEntry is set; Close resets all of this, the filter included.
 */
#include "oqcFileFindImpl.h"

#include <fnmatch.h>

#include <cstring>

#include "oq/cmn/oqcDateTime.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "fs/oqcPathUtilImpl.h"

namespace oq {
namespace cmn {

oqcFileFindImpl::oqcFileFindImpl() : m_filter("*") {}

oqcFileFindImpl::~oqcFileFindImpl() { Close(); }

void oqcFileFindImpl::SetFilter(const oqString& pattern) {
  // fnmatch would want a dot in the name for "*.*" and miss "Makefile", so that pattern is taken
  // to mean all names.
  m_filter = oqcStringUtil::CompareNoCase(pattern, "*.*") == 0 ? oqString("*") : pattern;
}

bool oqcFileFindImpl::FindFirst(const oqString& path) {
  if (path.empty()) return false;
  // Ending an earlier search must not undo a filter set for this one.
  oqString filter = m_filter;
  Close();
  m_filter = filter;

  oqString folder = path;
  if (!oqcDirUtil::IsDirectory(path)) {
    folder = oqcPathUtil::GetDirectoryName(path);
    SetFilter(oqcPathUtil::GetFileName(path, true));
  }
  m_stream = opendir(folder.c_str());
  if (m_stream == nullptr) {
    Close();
    return false;
  }
  if (!oqcPathUtilImpl::RealPath(folder, m_root)) {
    Close();
    return false;
  }
  // Advance and GetPathName join root and name directly, so the root must end in one slash; "/"
  // already does.
  if (m_root.empty() || m_root.back() != '/') m_root += '/';
  return Advance(true);
}

bool oqcFileFindImpl::FindNext() {
  if (!IsOpen()) return false;
  return Advance(false);
}

bool oqcFileFindImpl::Advance(bool failOnStatus) {
  // Cleared first so that no old entry counts as current if the search ends.
  m_hasEntry = false;
  while (dirent* entry = readdir(m_stream)) {
    oqString name = entry->d_name;
    oqString full = m_root + name;
    // stat follows links, so a link whose target is gone fails here. This comes before the filter
    // test, so the entry's name plays no part.
    if (stat(full.c_str(), &m_status) != 0) {
      if (failOnStatus) {
        Close();
        return false;
      }
      std::memset(&m_status, 0, sizeof(m_status));
      continue;
    }
    // With flags 0 a wildcard also matches a leading dot, so "*" yields "." and ".." too; callers
    // can tell them by IsDots.
    if (fnmatch(m_filter.c_str(), name.c_str(), 0) == 0) {
      m_entryName = name;
      m_hasEntry = true;
      return true;
    }
  }
  Close();
  return false;
}

void oqcFileFindImpl::Close() {
  m_hasEntry = false;
  m_entryName.clear();
  m_root.clear();
  m_filter = "*";
  // The null test lets Close run repeatedly, as it does when the destructor follows a finished
  // search.
  if (m_stream != nullptr) {
    closedir(m_stream);
    m_stream = nullptr;
  }
  std::memset(&m_status, 0, sizeof(m_status));
}

oqString oqcFileFindImpl::GetFileName() const { return m_hasEntry ? m_entryName : oqString(); }

oqString oqcFileFindImpl::GetPathName() const { return m_hasEntry ? m_root + m_entryName : oqString(); }

oqInt64 oqcFileFindImpl::GetSize() const { return IsOpen() ? static_cast<oqInt64>(m_status.st_size) : 0; }

bool oqcFileFindImpl::IsDots() const {
  return IsOpen() && IsDirectory() && (m_entryName == "." || m_entryName == "..");
}

bool oqcFileFindImpl::IsHidden() const {
  // ".profile" counts as hidden, "." and ".." do not.
  return IsOpen() && m_entryName.size() >= 2 && m_entryName[0] == '.' && m_entryName[1] != '.';
}

namespace {

// The text form of an entry time: the time as a local date-time, formatted with "%#c".
bool FormatEntryTime(bool found, const oqcDateTime& dateTime, oqString& text) {
  if (found) text = dateTime.Format("%#c");
  return found;
}

}  // namespace

bool oqcFileFindImpl::GetCreationTime(oqcDateTime& dateTime) const {
  if (!IsOpen()) return false;
  // st_ctime is the time of the last status change in POSIX, so a change of mode or owner moves
  // it.
  dateTime = static_cast<std::time_t>(m_status.st_ctime);
  return true;
}

bool oqcFileFindImpl::GetLastAccessTime(oqcDateTime& dateTime) const {
  if (!IsOpen()) return false;
  dateTime = static_cast<std::time_t>(m_status.st_atime);
  return true;
}

bool oqcFileFindImpl::GetLastWriteTime(oqcDateTime& dateTime) const {
  if (!IsOpen()) return false;
  dateTime = static_cast<std::time_t>(m_status.st_mtime);
  return true;
}

bool oqcFileFindImpl::GetCreationTime(oqString& text) const {
  oqcDateTime dateTime;
  // The inner call picks the oqcDateTime overload, which reports whether there is an entry.
  return FormatEntryTime(GetCreationTime(dateTime), dateTime, text);
}

bool oqcFileFindImpl::GetLastAccessTime(oqString& text) const {
  oqcDateTime dateTime;
  return FormatEntryTime(GetLastAccessTime(dateTime), dateTime, text);
}

bool oqcFileFindImpl::GetLastWriteTime(oqString& text) const {
  oqcDateTime dateTime;
  return FormatEntryTime(GetLastWriteTime(dateTime), dateTime, text);
}

}  // namespace cmn
}  // namespace oq
