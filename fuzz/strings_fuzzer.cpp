// The text operations of oqcStringUtil and oqcStringList on arbitrary text: the encoding conversions,
// hexadecimal, numbers, versions split at '.', the text operations other than Format. Invariants: the
// Unicode conversions round-trip what they accept, hexadecimal round-trips, the conversions under
// the classic locale end normally for every input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcStringList;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqWString;

namespace {

void Encodings(const oqString& text) {
  const oqWString utf32 = oqcStringUtil::Utf8To32(text);
  if (!utf32.empty()) {
    FUZZ_CHECK(oqcStringUtil::Utf32To8(utf32) == text);
    const oqWString utf16 = oqcStringUtil::Utf32To16(utf32);
    FUZZ_CHECK(oqcStringUtil::Utf16To32(utf16) == utf32);
    FUZZ_CHECK(oqcStringUtil::Utf16To8(utf16) == text);
    FUZZ_CHECK(oqcStringUtil::Utf8To16(text) == utf16);
  }
  // Multibyte and wide text under the classic locale: ASCII round-trips; nothing aborts.
  const oqWString wide = oqcStringUtil::MbsToWcs(text);
  const oqString back = oqcStringUtil::WcsToMbs(wide);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) FUZZ_CHECK(back == text);
}

// The bytes as 32-bit wide characters of any value, through the wide-to-multibyte conversions.
void WideInput(const std::string& bytes) {
  oqWString wide;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) unit |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    wide.push_back(static_cast<wchar_t>(unit));
  }
  oqcStringUtil::WcsToMbs(wide);
  oqcStringUtil::Utf32To8(wide);
  oqcStringUtil::Utf16To8(wide);
  oqcStringUtil::Utf32To16(wide);
}

void Hex(const std::string& bytes) {
  const oqString hex = oqcStringUtil::TooqString(reinterpret_cast<const oq::cmn::oqUInt8*>(bytes.data()),
                                                 static_cast<oq::cmn::oqUInt32>(bytes.size()));
  std::vector<oq::cmn::oqUInt8> decoded(bytes.size() + 1);
  oq::cmn::oqUInt32 length = static_cast<oq::cmn::oqUInt32>(decoded.size());
  if (bytes.empty()) {
    FUZZ_CHECK(hex.empty());
    return;
  }
  FUZZ_CHECK(oqcStringUtil::ToHex(hex, decoded.data(), length));
  FUZZ_CHECK(length == bytes.size());
  FUZZ_CHECK(std::string(decoded.begin(), decoded.begin() + length) == bytes);
  // Hexadecimal text from outside: any text, any capacity.
  length = static_cast<oq::cmn::oqUInt32>(bytes.size() / 3);
  oqcStringUtil::ToHex(bytes, decoded.data(), length);
}

void Numbers(const oqString& text) {
  for (auto base : {oq::cmn::NUMBASE_BIN, oq::cmn::NUMBASE_OCT, oq::cmn::NUMBASE_DEC, oq::cmn::NUMBASE_HEX}) {
    oqcStringUtil::TooqInt16(text, base);
    oqcStringUtil::TooqUInt16(text, base);
    oqcStringUtil::TooqInt32(text, base);
    oqcStringUtil::TooqUInt32(text, base);
    oqcStringUtil::TooqInt64(text, base);
    oqcStringUtil::TooqUInt64(text, base);
    oqcStringUtil::TooqDouble(text, base);
    oqcStringUtil::TooqFloat(text, base);
  }
  // A version as the agent reads one: split at '.', each part a number.
  oqcStringList parts;
  parts.SetText(text, ".");
  for (int i = 0; i < parts.GetCount() && i < 8; ++i) oqcStringUtil::TooqUInt32(parts.GetString(i));
  oqcStringList again;
  again.SetText(parts.GetText("."), ".");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const oqString a = input.ConsumeRandomLengthString(256);
  const oqString b = input.ConsumeRandomLengthString(64);
  const uint32_t n = input.ConsumeIntegral<uint32_t>();
  const uint32_t m = input.ConsumeIntegral<uint32_t>();
  const std::string rest = input.ConsumeRemainingBytesAsString();

  Encodings(a);
  Encodings(rest);
  WideInput(rest);
  Hex(a);
  Numbers(a);

  // Text operations that take no format.
  oqcStringUtil::ToUpper(a);
  oqcStringUtil::ToLower(a);
  oqcStringUtil::CompareCase(a, b);
  oqcStringUtil::CompareNoCase(a, b);
  FUZZ_CHECK(oqcStringUtil::Left(a, n).size() <= a.size());
  FUZZ_CHECK(oqcStringUtil::Right(a, n).size() <= a.size());
  FUZZ_CHECK(oqcStringUtil::Mid(a, n, m).size() <= a.size());
  oqcStringUtil::Replace(a, b, rest.substr(0, 8));
  if (!b.empty()) oqcStringUtil::Replace(a, b[0], static_cast<char>(n), (m & 1) != 0);
  oqcStringUtil::Trim(a, b);
  oqcStringUtil::TrimLeft(a, b);
  oqcStringUtil::TrimRight(a, b);
  oqString name, value;
  oqcStringUtil::GetNameAndValue(a, name, value, b.empty() ? "=" : b);
  oqcStringUtil::GetValue(a, b.empty() ? "=" : b);
  std::vector<char> buffer(n % 300);
  oqcStringUtil::StrSafeCopy(buffer.data(), static_cast<oq::cmn::oqUInt32>(buffer.size()), a.c_str(),
                             static_cast<oq::cmn::oqUInt32>(a.size()));
  oqcStringList list;
  list.SetText(rest, b.empty() ? "\n" : b);
  std::vector<char> chars;
  oqcStringUtil::ConvertStringListToChar(list, chars);
  return 0;
}
