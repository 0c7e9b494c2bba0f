// Formatting, case, comparison, cutting, replacing, trimming, name/value and raw buffers.
#include "oqcStringUtilImpl.h"

#include <cstdio>
#include <cstring>

#include "oq/cmn/oqcStringList.h"

namespace oq {
namespace cmn {

// ---------------------------------------------------------------------------
// Formatting

oqString oqcStringUtilImpl::FormatUnlimited(const char* format, va_list arguments) {
  if (format == nullptr) return oqString();
  // Short output is formatted once into a stack buffer; longer output is
  // measured by that pass and formatted again into a buffer of its size.
  char small[256];
  va_list first;
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves arguments
  // fresh for the second.
  va_copy(first, arguments);
  const int length = std::vsnprintf(small, sizeof(small), format, first);
  va_end(first);
  // A negative length reports a formatting error; both it and an empty output give an empty
  // string.
  if (length <= 0) return oqString();
  // The length does not count the NUL: 255 characters fit in the 256 bytes, while 256 need the
  // second pass.
  if (static_cast<size_t>(length) < sizeof(small)) return oqString(small);  // up to the first NUL
  // The extra byte holds the NUL that vsnprintf writes, so a length of 300 needs a buffer of 301.
  oqString out(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, arguments);
  // Removes that extra byte and ends the text at the first NUL, so long output follows the same
  // rule as short output.
  out.resize(std::strlen(out.c_str()));
  return out;
}

oqString oqcStringUtilImpl::FormatFixed(const char* format, va_list arguments) {
  if (format == nullptr) return oqString();
  char buffer[kFixedFormatLimit + 1] = {};
  // The returned length may exceed the buffer when the output is cut, so only its sign is used;
  // vsnprintf still ends the buffer with a NUL.
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  if (length <= 0) return oqString();
  return oqString(buffer);
}

// ---------------------------------------------------------------------------
// Case, comparison, cutting

oqString oqcStringUtilImpl::ToUpper(const oqString& text, const std::locale& loc) {
  oqString out(text);
  // The facet converts single chars in place, so the length stays the same and multi-byte
  // characters are not treated as letters.
  if (!out.empty()) std::use_facet<std::ctype<char>>(loc).toupper(&out[0], &out[0] + out.size());
  return out;
}

oqString oqcStringUtilImpl::ToLower(const oqString& text, const std::locale& loc) {
  oqString out(text);
  if (!out.empty()) std::use_facet<std::ctype<char>>(loc).tolower(&out[0], &out[0] + out.size());
  return out;
}

// Bytes of the common length decide first, then the shorter text sorts first, so "ab" comes before
// "abc". NUL bytes inside the texts are compared like the others.
oqInt32 oqcStringUtilImpl::CompareCase(const oqString& a, const oqString& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const int r = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // memcmp is unsigned
  if (r != 0) return r < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

oqString oqcStringUtilImpl::Left(const oqString& text, oqUInt32 n) { return text.substr(0, n); }

oqString oqcStringUtilImpl::Right(const oqString& text, oqUInt32 n) {
  // Without this test the subtraction below would wrap for a large n, and substr would throw.
  if (n >= text.size()) return text;
  return text.substr(text.size() - n);
}

oqString oqcStringUtilImpl::Mid(const oqString& text, oqUInt32 start, oqUInt32 count) {
  // substr throws when start lies past the end. A count that is too large is simply cut: start 3
  // and count 10 on "hello" give "lo".
  if (start >= text.size()) return oqString();
  return text.substr(start, count);
}

// ---------------------------------------------------------------------------
// Replacing, trimming

oqString oqcStringUtilImpl::Replace(const oqString& text, const oqString& find, const oqString& with,
                                    bool all) {
  // An empty pattern matches at the current position without moving it on, so the loop below would
  // not end.
  if (find.empty()) return text;
  size_t found = text.find(find);
  if (found == oqString::npos) return text;
  oqString out;
  // Reserves for the largest possible number of matches: 6 characters, with 1 replaced by 3, need
  // at most 6 + 6 * 2 = 18. The size test also keeps the unsigned subtraction from wrapping.
  out.reserve(with.size() > find.size() ? text.size() + (text.size() / find.size()) *
                                                            (with.size() - find.size())
                                        : text.size());
  size_t position = 0;
  do {
    out.append(text, position, found - position).append(with);
    position = found + find.size();
    if (!all) break;
    // The search goes on behind the match in the original text, so inserted text is not searched
    // again. Replacing "aa" by "b" in "aaa" gives "ba".
    found = text.find(find, position);
  } while (found != oqString::npos);
  out.append(text, position, oqString::npos);
  return out;
}

oqString oqcStringUtilImpl::Replace(const oqString& text, char from, char to, bool all) {
  if (from == '\0') return text;
  // The copy ends at the first NUL, as the byte-wise copy of a C string does.
  const size_t length = std::strlen(text.c_str());
  oqString out(text, 0, length);
  for (size_t i = 0; i < length; ++i) {
    if (out[i] == from) {
      out[i] = to;
      if (!all) break;
    }
  }
  return out;
}

oqString oqcStringUtilImpl::TrimLeft(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  // Text made up only of characters from the set comes back unchanged, not empty; TrimRight and
  // Trim do the same.
  if (first == oqString::npos) return text;
  return text.substr(first);
}

oqString oqcStringUtilImpl::TrimRight(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t last = text.find_last_not_of(set);
  if (last == oqString::npos) return text;
  // Adding 1 turns the index into a length: for "ab  " trimmed of spaces, last is 1 and 2
  // characters stay.
  return text.substr(0, last + 1);
}

oqString oqcStringUtilImpl::Trim(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  if (first == oqString::npos) return text;
  // This cannot be npos, because first has already shown that a character outside the set exists.
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// ---------------------------------------------------------------------------
// Name/value

void oqcStringUtilImpl::GetNameAndValue(const oqString& text, oqString& name, oqString& value,
                                        const oqString& separator) {
  // Returns without touching name or value, so they keep what the caller had in them.
  if (text.empty() || separator.empty()) return;
  // Built aside first: name or value may be the same object as text.
  const size_t found = text.find(separator);
  if (found == oqString::npos) {
    oqString whole(text);
    value.clear();
    name.swap(whole);
    return;
  }
  oqString newName(text, 0, found);
  oqString newValue(text, found + separator.size());
  value.swap(newValue);
  name.swap(newName);
}

oqString oqcStringUtilImpl::GetValue(const oqString& text, const oqString& separator) {
  if (text.empty() || separator.empty()) return oqString();
  const size_t found = text.rfind(separator);
  // Text without the separator counts as all value here, whereas GetNameAndValue counts it as all
  // name.
  if (found == oqString::npos) return text;
  return text.substr(found + separator.size());
}

// ---------------------------------------------------------------------------
// Raw buffers

bool oqcStringUtilImpl::StrSafeCopy(char* destination, oqUInt32 destinationSize, const char* source,
                                    oqUInt32 sourceLength) {
  if (destinationSize == 0 || destination == nullptr || source == nullptr) return false;
  // Clearing comes before the length check, so a copy refused for lack of room leaves an empty
  // string and not the old content. The zeros also terminate the copied text.
  std::memset(destination, 0, destinationSize);
  // The sum is formed in 64 bits, since 4294967295 + 1 would wrap to 0 in 32 bits and pass the
  // check.
  if (static_cast<oqUInt64>(destinationSize) < static_cast<oqUInt64>(sourceLength) + 1) return false;
  // strnlen stops at the first NUL or at sourceLength, so source needs no terminator within that
  // length.
  std::memcpy(destination, source, strnlen(source, sourceLength));
  return true;
}

// Appends the names, each ended by a NUL, and one more NUL to close the list. Entries "a=1" and
// "b" with separator "=" give a, NUL, b, NUL, NUL; the values are left out.
template <typename Byte>
void oqcStringUtilImpl::ConvertStringListToChar(const oqcStringList& list, std::vector<Byte>& buffer) {
  const oqInt32 count = list.GetCount();
  if (count == 0) {
    // Together with the closing NUL below, an empty list also ends in two NULs.
    buffer.push_back(0);
  }
  for (oqInt32 i = 0; i < count; ++i) {
    const oqString name = list.GetName(i);
    buffer.insert(buffer.end(), name.begin(), name.end());
    buffer.push_back(0);
  }
  buffer.push_back(0);
}

// The template body is visible only in this source file, so each element type used elsewhere must
// be instantiated here to link.
template void oqcStringUtilImpl::ConvertStringListToChar<char>(const oqcStringList&, std::vector<char>&);
template void oqcStringUtilImpl::ConvertStringListToChar<oqUInt8>(const oqcStringList&,
                                                                  std::vector<oqUInt8>&);

}  // namespace cmn
}  // namespace oq
