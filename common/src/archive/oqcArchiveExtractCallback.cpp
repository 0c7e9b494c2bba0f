/*
 * Receives the codec's calls during one extraction and turns items into files and folders under
 * the output folder. GetStream selects an item, reads its properties, checks its path and opens
 * the output; PrepareOperation notes the mode; SetOperationResult then applies time and attributes
 * or removes a failed file. These calls share the current-item fields, so they must come in that
 * order, one item at a time, and a mutex guards them. Finish comes after the last item and returns
 * the verdict gathered in m_allIntact.
 */
#include "oqcArchiveExtractCallback.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcExtractCallbackBase.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqc7ZipLibraryImpl.h"

namespace oq {
namespace cmn {

using namespace codec;

namespace {

// A property value the reader returns, cleared through the codec when it goes out of scope.
class Property {
 public:
  // Starting as VT_EMPTY means the destructor has no string to free when GetProperty fails without
  // storing a value.
  explicit Property(const oqc7ZipLibraryImpl& library) : m_library(library) { m_value.vt = VT_EMPTY; }
  ~Property() { m_library.ClearVariant(&m_value); }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  PROPVARIANT* get() { return &m_value; }
  const PROPVARIANT& operator*() const { return m_value; }

 private:
  const oqc7ZipLibraryImpl& m_library;
  PROPVARIANT m_value{};
};

// The path with its deepest existing ancestor resolved (symbolic links, "." and ".." included) and
// the part that does not exist yet appended as written. False when the ancestor cannot be resolved.
// A relative path (an extraction into the current folder, as the sandboxed worker makes, whose
// ancestors it may not search) is resolved against the current folder without looking above it:
// its existing part must hold no link and no "..".
bool ResolveRelative(const oqString& input, oqString& out) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  oqString walked;   // the relative path as far as it was examined
  oqString result = cwd;
  bool exists = true;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('/', start);
    if (end == oqString::npos) end = input.size();
    const oqString part = input.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    walked += (walked.empty() ? "" : "/") + part;
    if (exists) {
      struct stat st;
      if (lstat(walked.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // Nothing below an absent component can exist, so lstat is no longer needed, but the loop
        // goes on to refuse ".." in the rest.
        exists = false;
      } else if (S_ISLNK(st.st_mode)) {
        return false;
      }
    }
    // With the current folder "/work", "out/./a.txt" becomes "/work/out/a.txt". When the current
    // folder is "/", no second slash is added.
    result += (result == "/" ? "" : "/") + part;
  }
  out = result;
  return true;
}

bool ResolveExistingPrefix(const oqString& input, oqString& out) {
  if (!input.empty() && input[0] != '/') return ResolveRelative(input, out);
  oqString existing = input;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  if (existing.empty()) return false;
  oqString tail;
  struct stat st;
  // Moves missing components from the end of the path into tail. If just "/out" exists,
  // "/out/a/b.txt" leaves "/out" here and "/a/b.txt" in tail. lstat sees a dangling link as
  // existing, so the walk stops there and realpath then fails, which refuses the path.
  while (lstat(existing.c_str(), &st) != 0) {
    // ENOTDIR means that an ancestor is a plain file; the walk continues up to that file. Other
    // errors, such as a denied search, leave the location unknown and end in failure.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const std::size_t slash = existing.rfind('/');
    if (slash == oqString::npos) {
      tail = "/" + existing + tail;
      existing = ".";
      break;
    }
    tail = existing.substr(slash) + tail;
    existing = slash == 0 ? oqString("/") : existing.substr(0, slash);
  }
  char resolved[PATH_MAX];
  if (realpath(existing.c_str(), resolved) == nullptr) return false;
  out = resolved;
  // Without this, "/" followed by the tail "/a" would give "//a", which would not match a folder
  // prefix such as "/a/".
  if (out == "/" && !tail.empty()) out.clear();
  out += tail;
  return true;
}

// An item name that could reach outside the output folder by itself.
bool IsUnsafeName(const oqString& name) {
  if (!name.empty() && name[0] == '/') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == oqString::npos) end = name.size();
    // The whole component must be two dots: "a/../b" is refused, while "a..b" and "..." are
    // ordinary names.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

oqcArchiveExtractCallback::oqcArchiveExtractCallback(const oqc7ZipLibraryImpl& library, oqcExtractCallbackBase* user,
                                                     IInArchive* reader, const oqString& folder,
                                                     const std::vector<oqUInt32>& indices)
    : m_library(library), m_user(user), m_folder(folder), m_indices(indices) {
  if (reader != nullptr) {
    // The adapter keeps its own reference to the reader, because Attach takes one over without
    // adding it.
    reader->AddRef();
    m_reader.Attach(reader);
  }
  // GetStream finds items by binary search, which needs sorted numbers.
  std::sort(m_indices.begin(), m_indices.end());
  // An empty resolved folder makes IsInsideFolder refuse whatever path it is given, so nothing is
  // written when the output folder cannot be resolved.
  if (!ResolveExistingPrefix(m_folder, m_resolvedFolder)) m_resolvedFolder.clear();
}

oqcArchiveExtractCallback::~oqcArchiveExtractCallback() { CloseOutput(true); }

HRESULT oqcArchiveExtractCallback::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kE_INVALIDARG;
  *out = nullptr;
  // COM expects a query for IUnknown to give the same pointer each time, so one of the two
  // interface bases is picked for it.
  if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback) return Answer<IArchiveExtractCallback>(this, out);
  if (iid == IID_ICryptoGetTextPassword) return Answer<ICryptoGetTextPassword>(this, out);
  return kE_NOINTERFACE;
}

std::uint32_t oqcArchiveExtractCallback::Release() {
  const std::uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

bool oqcArchiveExtractCallback::Finish() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_outStream != nullptr) {
    // The codec never reported this item finished: its output is incomplete.
    CloseOutput(true);
    m_allIntact = false;
  }
  return m_allIntact;
}

// Except in the destructor, callers hold m_mutex. m_outputPath must still name the file that
// belongs to the open stream, since discarding removes the file by that path.
HRESULT oqcArchiveExtractCallback::CloseOutput(bool discard) {
  if (m_outStream == nullptr) return kS_OK;
  OutFileStream* stream = m_outStream;
  m_outStream = nullptr;
  // The codec may still hold its own reference from GetStream, so Release alone need not close the
  // file. The explicit Close also yields the error code.
  const HRESULT closed = stream->Close();
  stream->Release();
  if (discard) unlink(m_outputPath.c_str());
  return closed;
}

HRESULT oqcArchiveExtractCallback::SetTotal(std::uint64_t total) {
  // The user callback runs under this lock, and the mutex is not recursive, so the callback must
  // not call back into the locking methods of this adapter.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetTotal(total) : kS_OK;
}

HRESULT oqcArchiveExtractCallback::SetCompleted(const std::uint64_t* completed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetCompleted(completed) : kS_OK;
}

HRESULT oqcArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->CryptoGetTextPassword(password) : kS_OK;
}

HRESULT oqcArchiveExtractCallback::IsArchiveItemProp(std::uint32_t index, PROPID property, bool& value) {
  value = false;
  if (!m_reader) return kE_FAIL;
  Property prop(m_library);
  const HRESULT hr = m_reader->GetProperty(index, property, prop.get());
  if (hr != kS_OK) return hr;
  if ((*prop).vt == VT_BOOL) {
    value = (*prop).boolVal != VARIANT_FALSE;
  } else if ((*prop).vt != VT_EMPTY) {
    return kE_FAIL;
  }
  return kS_OK;
}

HRESULT oqcArchiveExtractCallback::IsArchiveItemFolder(std::uint32_t index, bool& isDirectory) {
  return IsArchiveItemProp(index, kpidIsDir, isDirectory);
}

// Fills the current-item fields from the reader. An absent attribute or time leaves its "defined"
// flag untouched, so GetStream has to clear those flags first. A property of an unexpected type
// fails the item.
HRESULT oqcArchiveExtractCallback::ReadItemProperties(std::uint32_t index) {
  {
    Property prop(m_library);
    const HRESULT hr = m_reader->GetProperty(index, kpidPath, prop.get());
    if (hr != kS_OK) return hr;
    if ((*prop).vt == VT_BSTR) {
      const oqWString name = (*prop).bstrVal != nullptr ? oqWString((*prop).bstrVal) : oqWString();
      m_itemName = oqcStringUtil::Utf16To8(name);
      if (m_itemName.empty() && !name.empty()) return kE_FAIL;  // not valid UTF-16
    } else if ((*prop).vt == VT_EMPTY) {
      // An item stored without a path still needs a file name, so it gets this fixed one.
      m_itemName = "[Content]";
    } else {
      return kE_FAIL;
    }
  }
  {
    Property prop(m_library);
    const HRESULT hr = m_reader->GetProperty(index, kpidAttrib, prop.get());
    if (hr != kS_OK) return hr;
    if ((*prop).vt == VT_UI4) {
      m_attributes = (*prop).ulVal;
      m_attributesDefined = true;
    } else if ((*prop).vt != VT_EMPTY) {
      return kE_FAIL;
    }
  }
  {
    const HRESULT hr = IsArchiveItemFolder(index, m_isDirectory);
    if (hr != kS_OK) return hr;
  }
  {
    Property prop(m_library);
    const HRESULT hr = m_reader->GetProperty(index, kpidMTime, prop.get());
    if (hr != kS_OK) return hr;
    if ((*prop).vt == VT_FILETIME) {
      m_modificationTime = (*prop).filetime;
      m_modificationTimeDefined = true;
    } else if ((*prop).vt != VT_EMPTY) {
      return kE_FAIL;
    }
  }
  {
    Property prop(m_library);
    const HRESULT hr = m_reader->GetProperty(index, kpidSize, prop.get());
    if (hr != kS_OK) return hr;
    // The size may arrive in any of four integer widths, and an absent one counts as 0. It is used
    // for the SkipItem report and does not limit what is written.
    switch ((*prop).vt) {
      case VT_UI1: m_size = (*prop).bVal; break;
      case VT_UI2: m_size = (*prop).uiVal; break;
      case VT_UI4: m_size = (*prop).ulVal; break;
      case VT_UI8: m_size = (*prop).uhVal; break;
      case VT_EMPTY: m_size = 0; break;
      default: return kE_FAIL;
    }
  }
  return kS_OK;
}

bool oqcArchiveExtractCallback::IsInsideFolder(const oqString& path) const {
  if (m_resolvedFolder.empty()) return false;
  oqString resolved;
  if (!ResolveExistingPrefix(path, resolved)) return false;
  // Covers names that lead to the folder itself, such as an empty one or ".".
  if (resolved == m_resolvedFolder) return true;
  // The closing slash keeps siblings apart: for "/out" the prefix is "/out/", which accepts
  // "/out/a.txt" but not "/outer/a.txt". The root already ends in a slash.
  const oqString prefix = m_resolvedFolder == "/" ? m_resolvedFolder : m_resolvedFolder + "/";
  return resolved.compare(0, prefix.size(), prefix) == 0;
}

HRESULT oqcArchiveExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** outStream,
                                             std::int32_t askMode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (outStream != nullptr) *outStream = nullptr;

  m_itemSelected = false;
  bool write = askMode == kAskExtract;
  if (!m_indices.empty() && !std::binary_search(m_indices.begin(), m_indices.end(), index)) {
    if (askMode == kAskExtract) return kS_OK;  // not asked for: left alone entirely
    // The codec may have to run through an unselected item, for example to reach a later one
    // packed with it. It gets no stream, but the user is still told through SkipItem.
    write = false;
  } else {
    // Asked for. The codec may still test it instead (7z does after a wrong password), and then
    // its result decides the outcome all the same.
    m_itemSelected = true;
  }

  if (m_outStream != nullptr) {
    // The previous item was never reported finished.
    CloseOutput(true);
    m_allIntact = false;
  }
  // Cleared for each item, so that a time or attribute of the previous item cannot be applied to
  // this one.
  m_itemWritten = false;
  m_attributesDefined = false;
  m_modificationTimeDefined = false;
  m_isDirectory = false;
  m_size = 0;
  if (!m_reader) return kE_FAIL;
  const HRESULT read = ReadItemProperties(index);
  if (read != kS_OK) return read;

  if (!write) {
    if (m_user != nullptr) m_user->SkipItem(index, m_itemName, m_size);
    return kS_OK;
  }

  // Nothing may be created outside the folder: refuse names that climb out by themselves and
  // paths that would lead through a link or other existing entry to somewhere else.
  if (IsUnsafeName(m_itemName)) return kE_FAIL;
  m_outputPath = m_folder + m_itemName;
  m_outputPathFormed = true;
  if (!IsInsideFolder(m_outputPath)) return kE_FAIL;

  if (m_isDirectory) {
    oqcDirUtil::Create(m_outputPath);
    m_itemWritten = true;
    // A folder has no data, so outStream stays null; m_itemWritten still lets SetOperationResult
    // apply its attributes.
    return kS_OK;
  }
  if (!oqcDirUtil::Create(oqcPathUtil::GetDirectoryName(m_outputPath))) return kS_OK;  // item left out

  OutFileStream* stream = new OutFileStream;
  // This reference belongs to m_outStream and is dropped by CloseOutput. The second AddRef below
  // is for the codec, which releases it when it is done with the stream.
  stream->AddRef();
  if (!stream->Create(m_outputPath, false)) {
    stream->Release();
    return kE_ABORT;
  }
  m_outStream = stream;
  m_itemWritten = true;
  stream->AddRef();
  *outStream = stream;
  if (m_user != nullptr) m_user->SetCurrentFile(index, m_outputPath);
  return kS_OK;
}

HRESULT oqcArchiveExtractCallback::PrepareOperation(std::int32_t askMode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Remembered for SetOperationResult, which sets attributes just for items that were really
  // extracted.
  m_extractMode = askMode == kAskExtract;
  return m_user != nullptr ? m_user->PrepareOperation(askMode) : kS_OK;
}

HRESULT oqcArchiveExtractCallback::SetOperationResult(std::int32_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool intact = result == kOpResultOk;
  // Just selected items count. With the index list {3}, a failure while item 1 is run through
  // leaves the verdict alone, but a failure of item 3 makes Finish return false.
  if (m_itemSelected && !intact) m_allIntact = false;
  m_itemSelected = false;
  // Until some item has reached the path step, as in a pure test run, there is no output to
  // complete and the user is not notified. The verdict was already updated above.
  if (!m_outputPathFormed) return kS_OK;
  if (m_outStream != nullptr) {
    // The time is set after the item's data has been written, since a later write would change it
    // again, and before the close, while the stream is still there.
    if (intact && m_modificationTimeDefined) m_outStream->SetModificationTime(m_modificationTime);
    const HRESULT closed = CloseOutput(!intact);
    if (closed != kS_OK) {
      // A failed close can mean that data never reached the disk. For an intact item CloseOutput
      // kept the file, so it is removed here and the item counts as damaged.
      unlink(m_outputPath.c_str());
      m_allIntact = false;
      m_itemWritten = false;
      return closed;
    }
  }
  if (m_itemWritten) {
    // Attributes are applied by path after the file is closed, and folders, which have no stream,
    // take this step too.
    if (intact && m_extractMode && m_attributesDefined) SetFileAttributes(m_outputPath, m_attributes);
    m_itemWritten = false;
  }
  return m_user != nullptr ? m_user->SetOperationResult(result) : kS_OK;
}

}  // namespace cmn
}  // namespace oq
