#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "oq/cmn/oqcBinary.h"
#include "oq/cmn/oqcFileStream.h"
#include "oq/cmn/oqcFileUtil.h"
#include "support/TestSupport.h"

namespace oq {
namespace cmn {
namespace {

using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

constexpr oqUInt32 kReadWriteCreate = 514;
constexpr oqUInt32 kReadOnly = 0;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

class FileStreamTest : public ::testing::Test {
 protected:
  // A stream over a fresh file holding `content`, positioned at 0.
  void OpenWith(oqcFileStream& stream, const std::string& name, const std::string& content) {
    WriteFile(dir_ / name, content);
    ASSERT_TRUE(stream.Open(dir_ / name, kReadWriteCreate));
  }
  TempDir dir_;
};

TEST_F(FileStreamTest, GetSizeReportsTheEndAndKeepsThePosition) {
  oqcFileStream stream;
  OpenWith(stream, "ten", "0123456789");
  EXPECT_EQ(stream.SetPosition(4), 4u);
  EXPECT_EQ(stream.GetSize(), 10u);
  EXPECT_EQ(stream.GetPosition(), 4u);
  char c = 0;
  ASSERT_EQ(stream.Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
  EXPECT_EQ(stream.SeekToEnd(), 10u);
  EXPECT_EQ(stream.SeekToBegin(), 0u);
  EXPECT_EQ(stream.Seek(3, SEEKPOS_CURRENT), 3u);
}

TEST_F(FileStreamTest, TypedRecordsHaveTheDocumentedLayout) {
  struct Case {
    const char* name;
    std::function<oqUInt32(oqcStream&)> write;
    std::string bytes;
    oqUInt32 reported;  // what the last Write of the record reported
  };
  const Case cases[] = {
      {"bool true", [](oqcStream& s) { return s.WriteBool(true); }, Bytes({1}), 1},
      {"bool false", [](oqcStream& s) { return s.WriteBool(false); }, Bytes({0}), 1},
      {"int8", [](oqcStream& s) { return s.WriteoqInt8(-2); }, Bytes({0xfe}), 1},
      {"uint8", [](oqcStream& s) { return s.WriteoqUInt8(0x81); }, Bytes({0x81}), 1},
      {"int32", [](oqcStream& s) { return s.WriteoqInt32(-2); }, Bytes({0xfe, 0xff, 0xff, 0xff}), 4},
      {"uint32", [](oqcStream& s) { return s.WriteoqUInt32(0x01020304); }, Bytes({4, 3, 2, 1}), 4},
      {"int64", [](oqcStream& s) { return s.WriteoqInt64(-1); }, std::string(8, '\xff'), 8},
      {"uint64", [](oqcStream& s) { return s.WriteoqUInt64(0x0102030405060708ull); },
       Bytes({8, 7, 6, 5, 4, 3, 2, 1}), 8},
      {"double 1.0", [](oqcStream& s) { return s.WriteoqDouble(1.0); }, Bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}), 8},
      {"string ab", [](oqcStream& s) { return s.WriteoqString("ab"); }, Bytes({3, 0, 0, 0, 'a', 'b', 0}), 3},
      {"empty string", [](oqcStream& s) { return s.WriteoqString(""); }, Bytes({1, 0, 0, 0, 0}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "record";
    oqcFileStream stream(path, kReadWriteCreate | 0x400);
    ASSERT_NE(stream.GetHandle(), -1);
    const oqUInt32 reported = c.write(stream);
    stream.Close();
    EXPECT_EQ(tvgtest::ToHex(ReadFile(path)), tvgtest::ToHex(c.bytes));
    EXPECT_EQ(reported, c.reported);
  }
}

TEST_F(FileStreamTest, TypedRecordsReadBackInSequence) {
  oqcFileStream stream(dir_ / "seq", kReadWriteCreate);
  ASSERT_NE(stream.GetHandle(), -1);
  stream.WriteBool(true);
  stream.WriteoqInt8(-7);
  stream.WriteoqUInt8(200);
  stream.WriteoqInt32(-123456);
  stream.WriteoqUInt32(4000000000u);
  stream.WriteoqInt64(-9000000000ll);
  stream.WriteoqUInt64(18000000000000000000ull);
  stream.WriteoqDouble(-2.5);
  stream.WriteoqString("h\xc3\xa9llo");
  stream.WriteoqString("");
  stream.SeekToBegin();
  EXPECT_TRUE(stream.ReadBool());
  EXPECT_EQ(stream.ReadoqInt8(), -7);
  EXPECT_EQ(stream.ReadoqUInt8(), 200);
  EXPECT_EQ(stream.ReadoqInt32(), -123456);
  EXPECT_EQ(stream.ReadoqUInt32(), 4000000000u);
  EXPECT_EQ(stream.ReadoqInt64(), -9000000000ll);
  EXPECT_EQ(stream.ReadoqUInt64(), 18000000000000000000ull);
  EXPECT_EQ(stream.ReadoqDouble(), -2.5);
  EXPECT_EQ(stream.ReadoqString(), "h\xc3\xa9llo");
  EXPECT_EQ(stream.ReadoqString(), "");
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  // At the end every reader yields its zero value.
  EXPECT_FALSE(stream.ReadBool());
  EXPECT_EQ(stream.ReadoqUInt64(), 0u);
  EXPECT_EQ(stream.ReadoqDouble(), 0.0);
  EXPECT_EQ(stream.ReadoqString(), "");
}

TEST_F(FileStreamTest, ShortRecordsLeaveTheMissingBytesZero) {
  oqcFileStream stream;
  OpenWith(stream, "short", Bytes({0x11, 0x22}));
  EXPECT_EQ(stream.ReadoqUInt32(), 0x2211u);

  // Any non-zero byte reads as true.
  OpenWith(stream, "bool", Bytes({0x80}));
  EXPECT_TRUE(stream.ReadBool());

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case strings[] = {
      {"count 0", Bytes({0, 0, 0, 0, 'x'}), ""},
      {"stops at the first NUL", Bytes({5, 0, 0, 0, 'a', 0, 'b', 'c', 0}), "a"},
      {"no NUL: all counted bytes", Bytes({2, 0, 0, 0, 'a', 'b', 'c'}), "ab"},
      {"count beyond the end", Bytes({9, 0, 0, 0, 'a', 'b'}), "ab"},
      // A damaged count must not make the reader allocate gigabytes.
      {"huge count", Bytes({0xff, 0xff, 0xff, 0xff, 'z'}), "z"},
      {"truncated count", Bytes({1, 0}), ""},
  };
  for (const Case& c : strings) {
    SCOPED_TRACE(c.name);
    OpenWith(stream, "string", c.bytes);
    EXPECT_EQ(stream.ReadoqString(), c.text);
  }
}

TEST_F(FileStreamTest, CopyFromStopsAtTheSourceEnd) {
  const std::string content = tvgtest::RandomBytes(6000, 7);
  oqcFileStream source;
  OpenWith(source, "source", content);
  oqcFileStream target(dir_ / "target", kReadWriteCreate);
  EXPECT_EQ(target.CopyFrom(&source, 10000), 6000u);
  target.Close();
  EXPECT_EQ(ReadFile(dir_ / "target"), content);

  // A limit inside the source copies exactly that much, from the source's position, across chunks.
  source.SetPosition(1000);
  ASSERT_TRUE(target.Open(dir_ / "part", kReadWriteCreate));
  EXPECT_EQ(target.CopyFrom(&source, 4500), 4500u);
  target.Close();
  EXPECT_EQ(ReadFile(dir_ / "part"), content.substr(1000, 4500));

  EXPECT_EQ(target.CopyFrom(nullptr, 10), 0u);
  EXPECT_EQ(target.CopyFrom(&source, 0), 0u);
}

TEST_F(FileStreamTest, StreamRecordsCarryACountAndTheContent) {
  oqcFileStream source;
  OpenWith(source, "five", "hello");
  const std::string recordPath = dir_ / "record";
  oqcFileStream record(recordPath, kReadWriteCreate);
  EXPECT_EQ(record.WriteStream(&source), 5u);
  EXPECT_EQ(ReadFile(recordPath), Bytes({5, 0, 0, 0, 0, 0, 0, 0}) + "hello");

  record.SeekToBegin();
  oqcFileStream target(dir_ / "copy", kReadWriteCreate);
  EXPECT_EQ(record.ReadStream(&target), 5u);
  EXPECT_EQ(ReadFile(dir_ / "copy"), "hello");

  // A count larger than the rest of the stream copies only the rest.
  oqcFileStream damaged;
  OpenWith(damaged, "damaged", Bytes({100, 0, 0, 0, 0, 0, 0, 0}) + "abc");
  oqcFileStream rest(dir_ / "rest", kReadWriteCreate);
  EXPECT_EQ(damaged.ReadStream(&rest), 3u);
  EXPECT_EQ(ReadFile(dir_ / "rest"), "abc");

  // Without a source the record is a count of 0, which reads back as nothing copied.
  oqcFileStream empty(dir_ / "empty", kReadWriteCreate);
  EXPECT_EQ(empty.WriteStream(nullptr), 8u);
  EXPECT_EQ(ReadFile(dir_ / "empty"), std::string(8, '\0'));
  empty.SeekToBegin();
  EXPECT_EQ(empty.ReadStream(&rest), 0u);

  // Without a target nothing is copied.
  record.SeekToBegin();
  EXPECT_EQ(record.ReadStream(nullptr), 0u);
}

TEST_F(FileStreamTest, ClosedOrUnopenedStreamsDoNothing) {
  oqcFileStream stream;
  OpenWith(stream, "data", "abc");
  EXPECT_EQ(stream.GetName(), dir_ / "data");
  EXPECT_GE(stream.GetHandle(), 0);
  stream.Close();
  char buffer[4] = {};
  EXPECT_EQ(stream.Write("x", 1), 0u);
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(stream.Seek(2, SEEKPOS_BEGIN), 0u);
  EXPECT_EQ(stream.GetHandle(), -1);
  EXPECT_EQ(stream.GetName(), "");
  EXPECT_EQ(ReadFile(dir_ / "data"), "abc");

  EXPECT_FALSE(stream.Open("", kReadWriteCreate));
  EXPECT_FALSE(stream.Open(dir_ / "missing/dir/file", kReadWriteCreate));
  EXPECT_EQ(stream.GetHandle(), -1);

  oqcFileStream missing(dir_ / "absent", kReadOnly);
  EXPECT_EQ(missing.GetHandle(), -1);
  EXPECT_FALSE(tvgtest::Exists(dir_ / "absent"));

  // Reopening after Close works again.
  ASSERT_TRUE(stream.Open(dir_ / "data", kReadOnly));
  EXPECT_EQ(stream.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(FileStreamTest, SetSizeMovesThePositionOnly) {
  oqcFileStream stream;
  OpenWith(stream, "data", "0123456789");
  stream.SetSize(3);
  EXPECT_EQ(stream.GetPosition(), 3u);
  EXPECT_EQ(stream.GetSize(), 10u);
  stream.Write("x", 1);
  stream.Close();
  EXPECT_EQ(ReadFile(dir_ / "data"), "012x456789");
}

TEST(BinaryTest, OwnershipModes) {
  oqcBinary empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.GetBinary(), nullptr);
  EXPECT_EQ(empty.GetSize(), 0u);

  oqUInt8 data[4] = {1, 2, 3, 4};
  oqcBinary copy;
  copy.SetBinary(BINOWNER_COPY, data, 4);
  oqcBinary reference;
  reference.SetBinary(BINOWNER_REFERENCE, data, 4);
  data[0] = 9;
  EXPECT_NE(copy.GetBinary(), data);
  EXPECT_EQ(copy.GetBinary()[0], 1);
  EXPECT_EQ(reference.GetBinary(), data);
  EXPECT_EQ(reference.GetBinary()[0], 9);
  EXPECT_EQ(copy.GetSize(), 4u);

  // Taking over an array: the buffer frees it (the sanitizer run checks for leaks and double frees).
  oqcBinary taken(BINOWNER_TAKE, new oqUInt8[3]{7, 8, 9}, 3);
  EXPECT_EQ(taken.GetBinary()[2], 9);

  // A null pointer or a size of 0 leaves the buffer empty.
  oqcBinary none(BINOWNER_COPY, nullptr, 4);
  EXPECT_TRUE(none.IsEmpty());
  copy.SetBinary(BINOWNER_COPY, data, 0);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.GetBinary(), nullptr);

  // Refilling a referencing buffer never frees the referenced bytes.
  reference.SetSize(8);
  EXPECT_EQ(reference.GetSize(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reference.GetBinary()), 8), std::string(8, '\0'));
  EXPECT_EQ(data[3], 4);
  reference.SetSize(0);
  EXPECT_TRUE(reference.IsEmpty());
}

TEST(BinaryTest, PassingBytesBetweenBuffers) {
  oqUInt8 data[3] = {'a', 'b', 'c'};
  oqcBinary first(BINOWNER_COPY, data, 3);
  oqcBinary duplicate(BINOWNER_COPY, first);
  EXPECT_NE(duplicate.GetBinary(), first.GetBinary());
  EXPECT_EQ(std::memcmp(duplicate.GetBinary(), "abc", 3), 0);

  // Handing the bytes over: the first buffer keeps showing them but no longer frees them.
  oqUInt8* bytes = first.GetBinary();
  first.RemoveOwnership();
  oqcBinary owner(BINOWNER_TAKE, first);
  EXPECT_EQ(owner.GetBinary(), bytes);
  EXPECT_EQ(first.GetBinary(), bytes);

  // Released by the caller after RemoveOwnership.
  oqcBinary released(BINOWNER_COPY, data, 3);
  oqUInt8* mine = released.GetBinary();
  released.RemoveOwnership();
  released.SetBinary(BINOWNER_COPY, data, 2);
  EXPECT_EQ(released.GetSize(), 2u);
  delete[] mine;

  // An unknown mode references.
  oqcBinary odd(static_cast<oqeBinOwner>(7), data, 3);
  EXPECT_EQ(odd.GetBinary(), data);
}

TEST(BinaryFileTest, WholeFilesRoundTrip) {
  TempDir dir;
  const std::string content = tvgtest::RandomBytes(70000, 3);
  oqcBinary source(BINOWNER_COPY, reinterpret_cast<oqUInt8*>(const_cast<char*>(content.data())),
                   static_cast<oqUInt32>(content.size()));
  // The parent folders are created.
  const std::string path = dir / "a/b/blob";
  ASSERT_TRUE(oqcFileUtil::SetBinary(path, source));
  EXPECT_EQ(ReadFile(path), content);

  oqcBinary loaded;
  ASSERT_TRUE(oqcFileUtil::GetBinary(path, loaded));
  ASSERT_EQ(loaded.GetSize(), content.size());
  EXPECT_EQ(std::memcmp(loaded.GetBinary(), content.data(), content.size()), 0);

  // Writing a shorter buffer truncates the old content.
  oqUInt8 small[2] = {'x', 'y'};
  ASSERT_TRUE(oqcFileUtil::SetBinary(path, oqcBinary(BINOWNER_REFERENCE, small, 2)));
  EXPECT_EQ(ReadFile(path), "xy");
  ASSERT_TRUE(oqcFileUtil::GetBinary(path, loaded));
  EXPECT_EQ(loaded.GetSize(), 2u);

  // An empty buffer makes an empty file; an empty file does not load.
  ASSERT_TRUE(oqcFileUtil::SetBinary(dir / "empty", oqcBinary()));
  EXPECT_TRUE(tvgtest::Exists(dir / "empty"));
  EXPECT_EQ(ReadFile(dir / "empty"), "");
  EXPECT_FALSE(oqcFileUtil::GetBinary(dir / "empty", loaded));
  EXPECT_FALSE(oqcFileUtil::GetBinary(dir / "missing", loaded));

  // A parent that is a file cannot be created.
  WriteFile(dir / "plain", "x");
  EXPECT_FALSE(oqcFileUtil::SetBinary(dir / "plain/child", source));
}

TEST(BinaryFileTest, FailedLoadLeavesTheBufferEmpty) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"missing file", dir / "missing"}, {"empty file", dir / "empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oqUInt8 stale[3] = {'o', 'l', 'd'};
    oqcBinary loaded(BINOWNER_COPY, stale, 3);
    EXPECT_FALSE(oqcFileUtil::GetBinary(c.path, loaded));
    EXPECT_EQ(loaded.GetSize(), 0u);
    EXPECT_EQ(loaded.GetBinary(), nullptr);
  }
}

TEST(BinaryFileTest, PathWithoutFolderIsRefused) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  oqUInt8 bytes[2] = {'h', 'i'};
  const bool bare = oqcFileUtil::SetBinary("rel.bin", oqcBinary(BINOWNER_REFERENCE, bytes, 2));
  // The same name with a folder part is written.
  const bool dotted = oqcFileUtil::SetBinary("./rel2.bin", oqcBinary(BINOWNER_REFERENCE, bytes, 2));
  ASSERT_EQ(0, chdir(previous));
  EXPECT_FALSE(bare);
  EXPECT_FALSE(tvgtest::Exists(dir / "rel.bin"));
  EXPECT_TRUE(dotted);
  EXPECT_EQ(ReadFile(dir / "rel2.bin"), "hi");
}

}  // namespace
}  // namespace cmn
}  // namespace oq
