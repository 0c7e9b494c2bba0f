// Basic types of the common library and the agent.
#pragma once

#include <cstdint>
#include <string>

namespace oq {
namespace cmn {

// Text is UTF-8 held in byte strings; wide text (32-bit characters) appears only at the archive codec boundary.
using oqString = std::string;
using oqWString = std::wstring;

using oqInt8 = std::int8_t;
using oqInt16 = std::int16_t;
using oqInt32 = std::int32_t;
using oqInt64 = std::int64_t;
using oqUInt8 = std::uint8_t;
using oqUInt16 = std::uint16_t;
using oqUInt32 = std::uint32_t;
using oqUInt64 = std::uint64_t;
using oqFloat = float;
using oqDouble = double;

// Deletes the object an owning pointer refers to and sets the pointer to null.
// Returns false when the pointer was already null.
template <typename T>
inline bool oqfSafeDelete(T*& pointer) {
  if (pointer == nullptr) return false;
  delete pointer;
  pointer = nullptr;
  return true;
}

// Array form, for buffers allocated with new[].
template <typename T>
inline bool oqfSafeDeleteArray(T*& pointer) {
  if (pointer == nullptr) return false;
  delete[] pointer;
  pointer = nullptr;
  return true;
}

}  // namespace cmn
}  // namespace oq
