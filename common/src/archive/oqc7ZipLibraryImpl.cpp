/*
 * Loads the codec shared object, looks up its exports and creates archive readers and writers
 * through them. Load fills the export pointers and Free clears them, so CreateObject and
 * AllocString fail outside that span. Load also registers the string exports in a process-wide
 * record and Free withdraws them, which serves callers that have no library object. Objects
 * created by the codec must be released before Free, because their code lives in the module it
 * unloads.
 */
#include "oqc7ZipLibraryImpl.h"

#include <dlfcn.h>

#include <mutex>

#include "oq/cmn/oqc7ZipLibrary.h"

namespace oq {
namespace cmn {

namespace {

// Exports of a codec library loaded in this process, for strings that user callbacks hand to
// the codec. Kept while at least one library object holds a loaded codec.
struct LoadedStrings {
  std::mutex mutex;
  // Raised by Load and lowered by Free for library objects whose codec exports both string
  // functions; guarded by the mutex like the two pointers.
  int users = 0;
  codec::SysAllocStringFunc alloc = nullptr;
  codec::SysFreeStringFunc free = nullptr;
};

LoadedStrings& Strings() {
  static LoadedStrings* strings = new LoadedStrings;  // never destroyed: usable during exit
  return *strings;
}

void RegisterStrings(codec::SysAllocStringFunc alloc, codec::SysFreeStringFunc free) {
  LoadedStrings& s = Strings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.users++ == 0) {
    s.alloc = alloc;
    s.free = free;
  }
}

void UnregisterStrings() {
  LoadedStrings& s = Strings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.users > 0 && --s.users == 0) {
    s.alloc = nullptr;
    s.free = nullptr;
  }
}

template <typename F>
F Symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

// Our interface declarations have no virtual destructor slot. A codec built with one (it says so
// through module property 0) would shift every call by two slots, so it is not used.
bool HasPlainInterfaces(void* handle) {
  auto getModuleProp = Symbol<codec::GetModulePropFunc>(handle, "GetModuleProp");
  if (getModuleProp == nullptr) return true;  // older builds: plain interfaces only
  codec::PROPVARIANT value{};
  value.vt = codec::VT_EMPTY;
  if (getModuleProp(0, &value) != codec::kS_OK) return true;
  // Just a nonzero VT_UI4 rules the codec out; a value of another type counts as plain interfaces.
  return value.vt != codec::VT_UI4 || value.ulVal == 0;
}

}  // namespace

oqc7ZipLibraryImpl::~oqc7ZipLibraryImpl() { Free(); }

bool oqc7ZipLibraryImpl::Load(const oqString& path) {
  // The previous codec goes first, so a failed Load leaves the object unloaded instead of keeping
  // the old one.
  Free();
  const oqString name = path.empty() ? oqString("7z.so") : path;
  // A name without a slash, such as the default, is looked up on the dynamic loader's search path;
  // one with a slash is opened as a path.
  void* handle = dlopen(name.c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (handle == nullptr) return false;
  auto createObject = Symbol<codec::CreateObjectFunc>(handle, "CreateObject");
  if (createObject == nullptr || !HasPlainInterfaces(handle)) {
    dlclose(handle);
    return false;
  }
  m_handle = handle;
  m_createObject = createObject;
  m_sysAllocString = Symbol<codec::SysAllocStringFunc>(handle, "SysAllocString");
  m_sysFreeString = Symbol<codec::SysFreeStringFunc>(handle, "SysFreeString");
  m_variantClear = Symbol<codec::VariantClearFunc>(handle, "VariantClear");
  if (m_sysAllocString != nullptr && m_sysFreeString != nullptr) {
    RegisterStrings(m_sysAllocString, m_sysFreeString);
  }
  return true;
}

void oqc7ZipLibraryImpl::Free() {
  if (m_handle == nullptr) return;
  // This is the same condition under which Load registered, which keeps the user count balanced.
  // It must run before the pointers are cleared below.
  if (m_sysAllocString != nullptr && m_sysFreeString != nullptr) UnregisterStrings();
  dlclose(m_handle);
  m_handle = nullptr;
  m_createObject = nullptr;
  m_sysAllocString = nullptr;
  m_sysFreeString = nullptr;
  m_variantClear = nullptr;
}

bool oqc7ZipLibraryImpl::CreateObject(const void* classId, const void* interfaceId, void** out) const {
  if (out != nullptr) *out = nullptr;
  if (m_createObject == nullptr || classId == nullptr || interfaceId == nullptr || out == nullptr) return false;
  // Any result that is not negative counts as success, as is usual for an HRESULT, so 1 passes as
  // well as 0.
  return m_createObject(static_cast<const codec::GUID*>(classId), static_cast<const codec::GUID*>(interfaceId),
                        out) >= 0;
}

codec::BSTR oqc7ZipLibraryImpl::AllocString(const wchar_t* text) const {
  if (m_sysAllocString == nullptr) return nullptr;
  return m_sysAllocString(text != nullptr ? text : L"");
}

void oqc7ZipLibraryImpl::FreeString(codec::BSTR text) const {
  if (text != nullptr && m_sysFreeString != nullptr) m_sysFreeString(text);
}

void oqc7ZipLibraryImpl::ClearVariant(codec::PROPVARIANT* value) const {
  if (value == nullptr) return;
  if (value->vt == codec::VT_BSTR && m_variantClear != nullptr) {
    m_variantClear(value);
  } else if (value->vt == codec::VT_BSTR) {
    FreeString(value->bstrVal);
  }
  // Types other than VT_BSTR are just marked empty. The reset also makes a second call on the same
  // value harmless.
  value->vt = codec::VT_EMPTY;
  value->uhVal = 0;
}

namespace {

const codec::GUID& FormatClassId(oqInt32 format) {
  return format == 2 ? codec::CLSID_CFormatZip : codec::CLSID_CFormat7z;
}

}  // namespace

codec::ComPtr<codec::IInArchive> _oqfGetArchiveReader(const oqc7ZipLibrary& library, oqInt32 format) {
  codec::ComPtr<codec::IInArchive> reader;
  void* out = nullptr;
  if (library.CreateObject(&FormatClassId(format), &codec::IID_IInArchive, &out) && out != nullptr) {
    // CreateObject hands over an object that already carries a reference, so it is attached
    // without a further AddRef.
    reader.Attach(static_cast<codec::IInArchive*>(out));
  }
  return reader;
}

codec::ComPtr<codec::IOutArchive> _oqfGetArchiveWriter(const oqc7ZipLibrary& library, oqInt32 format) {
  codec::ComPtr<codec::IOutArchive> writer;
  void* out = nullptr;
  if (library.CreateObject(&FormatClassId(format), &codec::IID_IOutArchive, &out) && out != nullptr) {
    writer.Attach(static_cast<codec::IOutArchive*>(out));
  }
  return writer;
}

codec::BSTR oqc7ZipLibraryImpl::AllocLoadedString(const wchar_t* text) {
  LoadedStrings& s = Strings();
  // The lock is held across the codec call, so UnregisterStrings cannot clear the pointers while
  // one of them is in use.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.alloc == nullptr) return nullptr;
  return s.alloc(text != nullptr ? text : L"");
}

void oqc7ZipLibraryImpl::FreeLoadedString(codec::BSTR text) {
  if (text == nullptr) return;
  LoadedStrings& s = Strings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.free != nullptr) s.free(text);
}

}  // namespace cmn
}  // namespace oq
