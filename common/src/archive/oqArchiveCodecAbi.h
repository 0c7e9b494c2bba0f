// Our declarations of the archive codec library's binary interface (x86-64, Itanium C++ ABI).
// Interfaces are single-inheritance classes of pure virtual functions whose slot order is the
// codec's; the base has no virtual destructor, since one would shift every later slot.
// Private to the common library: nothing here may reach a public header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace oq {
namespace cmn {
namespace codec {

using HRESULT = std::int32_t;
using BSTR = wchar_t*;
using VARTYPE = std::uint16_t;
using PROPID = std::uint32_t;

constexpr HRESULT kS_OK = 0;
constexpr HRESULT kS_FALSE = 1;
constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kE_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// errno-based failures carry the errno in the low 16 bits.
inline HRESULT HResultFromErrno(int err) {
  return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// {23170F69-40C1-278A-0000-00GG00SS0000}
constexpr GUID MakeInterfaceId(std::uint8_t group, std::uint8_t sub) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0x00, 0x00, 0x00, group, 0x00, sub, 0x00, 0x00}};
}
// {23170F69-40C1-2790-<method id, 8 bytes little-endian>}: the decoder of a coding method.
constexpr GUID MakeDecoderClassId(std::uint64_t method) {
  return GUID{0x23170F69u, 0x40C1u, 0x2790u,
              {static_cast<std::uint8_t>(method), static_cast<std::uint8_t>(method >> 8),
               static_cast<std::uint8_t>(method >> 16), static_cast<std::uint8_t>(method >> 24),
               static_cast<std::uint8_t>(method >> 32), static_cast<std::uint8_t>(method >> 40),
               static_cast<std::uint8_t>(method >> 48), static_cast<std::uint8_t>(method >> 56)}};
}
// The 7z format's AES-256 with its SHA-256 key stretching.
constexpr std::uint64_t kMethod7zAes = 0x06F10701u;
// {23170F69-40C1-278A-1000-000110FF0000}
constexpr GUID MakeFormatClassId(std::uint8_t format) {
  return GUID{0x23170F69u, 0x40C1u, 0x278Au, {0x10, 0x00, 0x00, 0x01, 0x10, format, 0x00, 0x00}};
}

constexpr GUID IID_IUnknown = {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_ISequentialInStream = MakeInterfaceId(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = MakeInterfaceId(0x03, 0x02);
constexpr GUID IID_IInStream = MakeInterfaceId(0x03, 0x03);
constexpr GUID IID_IOutStream = MakeInterfaceId(0x03, 0x04);
constexpr GUID IID_IStreamGetSize = MakeInterfaceId(0x03, 0x06);
constexpr GUID IID_ICompressSetDecoderProperties2 = MakeInterfaceId(0x04, 0x22);
constexpr GUID IID_ICompressFilter = MakeInterfaceId(0x04, 0x40);
constexpr GUID IID_ICryptoSetPassword = MakeInterfaceId(0x04, 0x90);
constexpr GUID IID_ICryptoGetTextPassword = MakeInterfaceId(0x05, 0x10);
constexpr GUID IID_ICryptoGetTextPassword2 = MakeInterfaceId(0x05, 0x11);
constexpr GUID IID_ISetProperties = MakeInterfaceId(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = MakeInterfaceId(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = MakeInterfaceId(0x06, 0x20);
constexpr GUID IID_IInArchive = MakeInterfaceId(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = MakeInterfaceId(0x06, 0x80);
constexpr GUID IID_IArchiveUpdateCallback2 = MakeInterfaceId(0x06, 0x82);
constexpr GUID IID_IOutArchive = MakeInterfaceId(0x06, 0xA0);

constexpr GUID CLSID_CFormat7z = MakeFormatClassId(0x07);
constexpr GUID CLSID_CFormatZip = MakeFormatClassId(0x01);

// 100-ns ticks since 1601-01-01 UTC, low half first.
struct FILETIME {
  std::uint32_t dwLowDateTime;
  std::uint32_t dwHighDateTime;
};

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_FILETIME = 64,
};
constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

struct PROPVARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::uint8_t bVal;
    std::uint16_t uiVal;
    std::uint32_t ulVal;
    std::uint64_t uhVal;
    std::int16_t boolVal;
    BSTR bstrVal;
    FILETIME filetime;
  };
};
static_assert(sizeof(PROPVARIANT) == 16 && alignof(PROPVARIANT) == 8, "PROPVARIANT layout");
static_assert(sizeof(wchar_t) == 4, "the codec uses 4-byte wchar_t");

enum : PROPID {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidIsAnti = 21,
};

// Extraction ask modes and operation results.
enum : std::int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : std::int32_t { kOpResultOk = 0 };

// Windows attribute bits; bit 0x8000 says the high 16 bits hold a POSIX st_mode.
constexpr std::uint32_t kAttribReadOnly = 0x01;
constexpr std::uint32_t kAttribDirectory = 0x10;
constexpr std::uint32_t kAttribArchive = 0x20;
constexpr std::uint32_t kAttribUnixExtension = 0x8000;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

class ISequentialInStream : public IUnknown {
 public:
  virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

class ISequentialOutStream : public IUnknown {
 public:
  virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};

class IInStream : public ISequentialInStream {
 public:
  virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
};

class IOutStream : public ISequentialOutStream {
 public:
  virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
};

class IStreamGetSize : public IUnknown {
 public:
  virtual HRESULT GetSize(std::uint64_t* size) = 0;
};

class IProgress : public IUnknown {
 public:
  virtual HRESULT SetTotal(std::uint64_t total) = 0;
  virtual HRESULT SetCompleted(const std::uint64_t* completed) = 0;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
  virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
};

class IArchiveExtractCallback : public IProgress {
 public:
  virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askMode) = 0;
  virtual HRESULT PrepareOperation(std::int32_t askMode) = 0;
  virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

class IArchiveUpdateCallback : public IProgress {
 public:
  virtual HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProperties,
                                    std::uint32_t* indexInArchive) = 0;
  virtual HRESULT GetProperty(std::uint32_t index, PROPID property, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** inStream) = 0;
  virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};

class IArchiveUpdateCallback2 : public IArchiveUpdateCallback {
 public:
  virtual HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) = 0;
  virtual HRESULT GetVolumeStream(std::uint32_t index, ISequentialOutStream** volumeStream) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;
};

class ICryptoGetTextPassword2 : public IUnknown {
 public:
  virtual HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) = 0;
};

class ICompressSetDecoderProperties2 : public IUnknown {
 public:
  virtual HRESULT SetDecoderProperties2(const std::uint8_t* data, std::uint32_t size) = 0;
};

class ICompressFilter : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual std::uint32_t Filter(std::uint8_t* data, std::uint32_t size) = 0;
};

class ICryptoSetPassword : public IUnknown {
 public:
  virtual HRESULT CryptoSetPassword(const std::uint8_t* data, std::uint32_t size) = 0;
};

class IInArchive : public IUnknown {
 public:
  virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition,
                       IArchiveOpenCallback* openCallback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(std::uint32_t* count) = 0;
  virtual HRESULT GetProperty(std::uint32_t index, PROPID property, PROPVARIANT* value) = 0;
  virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t testMode,
                          IArchiveExtractCallback* extractCallback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID property, PROPVARIANT* value) = 0;
  virtual HRESULT GetNumberOfProperties(std::uint32_t* count) = 0;
  virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* property, VARTYPE* type) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* property, VARTYPE* type) = 0;
};

class IOutArchive : public IUnknown {
 public:
  virtual HRESULT UpdateItems(ISequentialOutStream* outStream, std::uint32_t count,
                              IArchiveUpdateCallback* updateCallback) = 0;
  virtual HRESULT GetFileTimeType(std::uint32_t* type) = 0;
};

class ISetProperties : public IUnknown {
 public:
  virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, std::uint32_t count) = 0;
};

// Exported C functions of the codec library.
using CreateObjectFunc = HRESULT (*)(const GUID* classId, const GUID* interfaceId, void** out);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using VariantClearFunc = HRESULT (*)(PROPVARIANT* value);
// Property 0: 0 when interfaces have no virtual destructor, 1 when they have one.
using GetModulePropFunc = HRESULT (*)(PROPID property, PROPVARIANT* value);

// Holds one reference to a codec object; releases it on reset and destruction.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }

  // Takes over a reference the caller already owns.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    T* p = p_;
    p_ = nullptr;
    if (p != nullptr) p->Release();
  }
  // Out-parameter slot for functions that hand over one reference.
  T** Receive() {
    Reset();
    return &p_;
  }
  template <typename U>
  ComPtr<U> Query(const GUID& iid) const {
    ComPtr<U> result;
    if (p_ != nullptr) {
      void* out = nullptr;
      if (p_->QueryInterface(iid, &out) == kS_OK && out != nullptr) result.Attach(static_cast<U*>(out));
    }
    return result;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Atomic reference count for our objects handed to the codec: it calls AddRef and Release
// from its worker threads. Starts at 0; the creator adds the first reference.
class RefCount {
 public:
  std::uint32_t Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<std::uint32_t> count_{0};
};

// QueryInterface's answer: object seen as Interface, with the reference the caller now holds.
template <typename Interface, typename Object>
HRESULT Answer(Object* object, void** out) {
  *out = static_cast<Interface*>(object);
  object->AddRef();
  return kS_OK;
}

}  // namespace codec
}  // namespace cmn
}  // namespace oq
