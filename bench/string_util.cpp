// Text operations beside a reference measured in the same run: the C library
// and OpenSSL for numbers and hexadecimal text, the plain standard-library way
// for replacing and splitting. Sizes grow by 16x so that a non-linear cost
// shows as a growing time per byte.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcStringList;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt8;

namespace {

oqString Lines(size_t bytes) {
  oqString text;
  text.reserve(bytes + 32);
  for (int i = 0; text.size() < bytes; ++i) text += "key" + std::to_string(i) + "=/some/value/path\n";
  return text;
}

void BM_Replace(benchmark::State& state) {
  const oqString text = Lines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oqcStringUtil::Replace(text, "/", "::"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Replace)->Arg(64 << 10)->Arg(1 << 20);

// Reference: replacing in place, the common hand-written loop (shifts the tail
// on every hit).
void BM_Replace_InPlaceReference(benchmark::State& state) {
  const oqString text = Lines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    oqString copy = text;
    for (size_t at = copy.find('/'); at != oqString::npos; at = copy.find('/', at + 2)) {
      copy.replace(at, 1, "::");
    }
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Replace_InPlaceReference)->Arg(64 << 10)->Arg(1 << 20);

void BM_SetText(benchmark::State& state) {
  const oqString text = Lines(static_cast<size_t>(state.range(0)));
  oqcStringList list;
  for (auto _ : state) {
    list.SetText(text, "\n");
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SetText)->Arg(64 << 10)->Arg(1 << 20);

void BM_SetText_GetlineReference(benchmark::State& state) {
  const oqString text = Lines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SetText_GetlineReference)->Arg(64 << 10)->Arg(1 << 20);

void BM_GetText(benchmark::State& state) {
  oqcStringList list;
  list.SetText(Lines(static_cast<size_t>(state.range(0))), "\n");
  for (auto _ : state) benchmark::DoNotOptimize(list.GetText("\n"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetText)->Arg(64 << 10)->Arg(1 << 20);

std::vector<oqUInt8> Bytes(size_t n) {
  std::vector<oqUInt8> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<oqUInt8>(i * 131 + 7);
  return bytes;
}

void BM_BytesToHex(benchmark::State& state) {
  const std::vector<oqUInt8> bytes = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(oqcStringUtil::TooqString(bytes.data(), static_cast<oqUInt32>(bytes.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BytesToHex)->Arg(64 << 10)->Arg(1 << 20);

void BM_BytesToHex_OpenSslReference(benchmark::State& state) {
  const std::vector<oqUInt8> bytes = Bytes(static_cast<size_t>(state.range(0)));
  std::vector<char> out(bytes.size() * 2 + 1);
  for (auto _ : state) {
    size_t written = 0;
    OPENSSL_buf2hexstr_ex(out.data(), out.size(), &written, bytes.data(), bytes.size(), '\0');
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BytesToHex_OpenSslReference)->Arg(64 << 10)->Arg(1 << 20);

void BM_HexToBytes(benchmark::State& state) {
  const std::vector<oqUInt8> bytes = Bytes(static_cast<size_t>(state.range(0)));
  const oqString hex = oqcStringUtil::TooqString(bytes.data(), static_cast<oqUInt32>(bytes.size()));
  std::vector<oqUInt8> out(bytes.size());
  for (auto _ : state) {
    oqUInt32 length = static_cast<oqUInt32>(out.size());
    benchmark::DoNotOptimize(oqcStringUtil::ToHex(hex, out.data(), length));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexToBytes)->Arg(64 << 10)->Arg(1 << 20);

void BM_HexToBytes_OpenSslReference(benchmark::State& state) {
  const std::vector<oqUInt8> bytes = Bytes(static_cast<size_t>(state.range(0)));
  const oqString hex = oqcStringUtil::TooqString(bytes.data(), static_cast<oqUInt32>(bytes.size()));
  std::vector<unsigned char> out(bytes.size());
  for (auto _ : state) {
    size_t length = 0;
    benchmark::DoNotOptimize(OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, hex.c_str(), '\0'));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HexToBytes_OpenSslReference)->Arg(64 << 10)->Arg(1 << 20);

const char* const kNumbers[] = {"0", "42", " 4096", "65535", "4294967295", "123456", "7", "99999"};

void BM_TooqUInt32(benchmark::State& state) {
  std::vector<oqString> numbers(std::begin(kNumbers), std::end(kNumbers));
  for (auto _ : state) {
    for (const oqString& n : numbers) benchmark::DoNotOptimize(oqcStringUtil::TooqUInt32(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_TooqUInt32);

void BM_TooqUInt32_StrtoulReference(benchmark::State& state) {
  std::vector<oqString> numbers(std::begin(kNumbers), std::end(kNumbers));
  for (auto _ : state) {
    for (const oqString& n : numbers) {
      char* end = nullptr;
      benchmark::DoNotOptimize(std::strtoul(n.c_str(), &end, 10));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_TooqUInt32_StrtoulReference);

void BM_Format(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(oqcStringUtil::Format("[%s][%d][%08X]", "ZipHash", 1234, 0xBEEFu));
  }
}
BENCHMARK(BM_Format);

void BM_Format_SnprintfReference(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof(buffer), "[%s][%d][%08X]", "ZipHash", 1234, 0xBEEFu);
    benchmark::DoNotOptimize(std::string(buffer, static_cast<size_t>(n)));
  }
}
BENCHMARK(BM_Format_SnprintfReference);

}  // namespace

BENCHMARK_MAIN();
