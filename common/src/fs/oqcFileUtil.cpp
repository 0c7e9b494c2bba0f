/*
 * Passes most file operations to the static methods of oqcFileUtilImpl and does two jobs itself:
 * splitting a file into lines and comparing version texts number by number. Line reading uses a
 * stdio stream and a buffer that getline grows; both are released after the loop, whether it ended
 * normally or by an error.
 */
#include "oq/cmn/oqcFileUtil.h"

#include <stdio.h>
#include <stdlib.h>

#include <locale>

#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqcFileUtilImpl.h"

namespace oq {
namespace cmn {
namespace {

// The separator of a version text: '.' or ',' when exactly one of them occurs, else 0.
char VersionSeparator(const oqString& version) {
  const bool dot = version.find('.') != oqString::npos;
  const bool comma = version.find(',') != oqString::npos;
  // Equal flags mean that neither or both occur, so "5" and "1.2,3" have no usable separator.
  if (dot == comma) return '\0';
  return dot ? '.' : ',';
}

}  // namespace

bool oqcFileUtil::IsExists(const oqString& path) { return oqcFileUtilImpl::IsExists(path); }
bool oqcFileUtil::Delete(const oqString& path) { return oqcFileUtilImpl::Delete(path); }
bool oqcFileUtil::Copy(const oqString& source, const oqString& target, bool overwrite) {
  return oqcFileUtilImpl::Copy(source, target, overwrite);
}
bool oqcFileUtil::Move(const oqString& source, const oqString& target, bool overwrite) {
  return oqcFileUtilImpl::Move(source, target, overwrite);
}
bool oqcFileUtil::SetHidden(const oqString& path, bool hidden) { return oqcFileUtilImpl::SetHidden(path, hidden); }
bool oqcFileUtil::SetReadOnly(const oqString& path, bool readOnly, oqUInt32 flags) {
  return oqcFileUtilImpl::SetReadOnly(path, readOnly, flags);
}

bool oqcFileUtil::GetBinary(const oqString& path, oqcBinary& binary) { return oqcFileUtilImpl::GetBinary(path, binary); }
bool oqcFileUtil::SetBinary(const oqString& path, const oqcBinary& binary) {
  return oqcFileUtilImpl::SetBinary(path, binary);
}

// Lines are added to what list already holds, and those read before an error stay in it although
// the result is false.
bool oqcFileUtil::ReadLine(const oqString& path, oqcStringList& list) {
  FILE* stream = fopen(path.c_str(), "re");
  if (stream == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  bool ok = true;
  // End of file is tested before each read, so a final '\n' (or an empty file) yields
  // one last empty line.
  while (!feof(stream)) {
    ssize_t length = getline(&line, &capacity, stream);
    if (length < 0) {
      if (ferror(stream)) {
        ok = false;
        break;
      }
      // Without a stream error, -1 is just end of file: "a\nb" gives two lines, "a\nb\n" gives
      // "a", "b" and an empty one.
      length = 0;
    }
    // The explicit length keeps zero bytes inside a line and ignores old buffer content when it is
    // 0.
    oqString text(line != nullptr ? line : "", static_cast<std::size_t>(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    list.Add(oqcStringUtil::MbsTooqString(text, std::locale::classic()));
  }
  free(line);
  fclose(stream);
  return ok;
}

// An empty first text has its own result, while an empty second one has no separator and counts as
// bad format. Each text is split by its own separator, so "1.2" equals "1,2".
oqUInt32 oqcFileUtil::VersionCompare(const oqString& first, const oqString& second) {
  if (first.empty()) return VERSION_FIRST_EMPTY;
  const char firstSeparator = VersionSeparator(first);
  const char secondSeparator = VersionSeparator(second);
  if (firstSeparator == '\0' || secondSeparator == '\0') return VERSION_BAD_FORMAT;

  oqcStringList firstParts;
  oqcStringList secondParts;
  firstParts.SetText(first, oqString(1, firstSeparator));
  secondParts.SetText(second, oqString(1, secondSeparator));
  const oqInt32 firstCount = firstParts.GetCount();
  const oqInt32 secondCount = secondParts.GetCount();
  const oqInt32 common = firstCount < secondCount ? firstCount : secondCount;
  for (oqInt32 i = 0; i < common; ++i) {
    // Parts compare as numbers, not as text: "1.10" is greater than "1.9" because 10 > 9.
    const oqUInt32 a = oqcStringUtil::TooqUInt32(firstParts.GetString(i), NUMBASE_DEC);
    const oqUInt32 b = oqcStringUtil::TooqUInt32(secondParts.GetString(i), NUMBASE_DEC);
    if (a != b) return a > b ? VERSION_FIRST_GREATER : VERSION_SECOND_GREATER;
  }
  // When the common parts agree, the longer text wins, even by a zero: "1.2.0" is greater than
  // "1.2".
  if (firstCount == secondCount) return VERSION_EQUAL;
  return firstCount > secondCount ? VERSION_FIRST_GREATER : VERSION_SECOND_GREATER;
}

}  // namespace cmn
}  // namespace oq
