/*
 * Loads the crypto module library once per process and passes symmetric encryption and decryption
 * calls to it. oqfGetCryptoModule checks the file's signature, has Load open the library and
 * obtain a module object and handle, and keeps the result in g_binding for later callers. EncSymk
 * and DecSymk then share that one handle, one call at a time under m_lock.
 */
#include "module/oqcCryptoModule.h"

#include <dlfcn.h>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "platform/oqcCodeSignature.h"
#include "platform/oqcPlatformFacility.h"
#include "tv_cu.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcMutexLocker;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt8;

const char kCryptoModuleFileName[] = "libtvcf_osx_u.dylib";

// The module object comes from a separately built library whose type information the agent does not link,
// so the undefined-behaviour sanitizer's dynamic-type check cannot apply to calls into it.
#define TVG_CALLS_INTO_MODULE __attribute__((no_sanitize("vptr")))

namespace {

// Set only after a successful Load, so a failed attempt leaves it null and the next request tries
// again.
oqcCryptoModule* g_binding = nullptr;

// The requirement text names the team identifier in its ten characters that end one before its end
// (`... = "ABCDE12345"`).
constexpr size_t kTeamIdLength = 10;

bool HasTrustedSignature(const oqString& path) {
  const oqString trustedKey(reinterpret_cast<const char*>(tvg::settings::kTrustedKeyPem),
                            tvg::settings::kTrustedKeyPemSize);
  oqString requirements;
  if (!oq::cmn::platform::oqcFacility<oq::cmn::platform::oqcCodeSignature>::Get()->CheckSignature(path, trustedKey,
                                                                                                  requirements)) {
    return false;
  }
  // Keeps the unsigned subtraction below from wrapping on a short text.
  if (requirements.size() < kTeamIdLength + 1) return false;
  // With a 30-character text the start is 30 - 10 - 1 = 19, so characters 19 to 28 are taken and
  // the closing quote at 29 is left out.
  const oqString team = requirements.substr(requirements.size() - kTeamIdLength - 1, kTeamIdLength);
  return oqcStringUtil::CompareNoCase(team, tvg::settings::kTeamId) == 0;
}

}  // namespace

oqcCryptoModule::oqcCryptoModule() : m_library(nullptr), m_module(nullptr), m_handle(nullptr) {}

oqcCryptoModule::~oqcCryptoModule() { Unload(); }

// The handle goes first because TvDestroy is code inside the library that dlclose may unmap.
// Cleared pointers make a repeated call harmless. m_lock is not taken, so no EncSymk or DecSymk
// may be running.
TVG_CALLS_INTO_MODULE void oqcCryptoModule::Unload() {
  if (m_handle != nullptr) {
    if (m_module != nullptr) m_module->TvDestroy(m_handle);
    m_handle = nullptr;
  }
  m_module = nullptr;
  if (m_library != nullptr) {
    dlclose(m_library);
    m_library = nullptr;
  }
}

TVG_CALLS_INTO_MODULE bool oqcCryptoModule::Load(const oqString& path) {
  Unload();
  // Returns ahead of the failure path, so nothing is deleted for an empty path.
  if (path.empty()) return false;
  m_library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (m_library != nullptr) {
    auto* getModule = reinterpret_cast<TvGetCTvCuFn>(dlsym(m_library, "getCTv_cu"));
    m_module = getModule != nullptr ? getModule() : nullptr;
    if (m_module != nullptr) {
      // TV_OK with a null handle counts as failure too, since the symmetric calls refuse a null
      // handle.
      if (m_module->TvInit(&m_handle) == TV_OK && m_handle != nullptr) return true;
    }
  }
  // A signed file that cannot serve is of no use and would fail the same way on every start.
  Unload();
  oqcFileUtil::Delete(path);
  return false;
}

TVG_CALLS_INTO_MODULE oqUInt32 oqcCryptoModule::EncSymk(_tag_sk_key_buffer* key, oqUInt32 mode, const oqUInt8* in,
                                                        oqUInt32 inLen, oqUInt8* out, oqUInt32* outLen) {
  if (m_module == nullptr || m_handle == nullptr) return TV_ERR_HANDLE;
  oqcMutexLocker lock(m_lock);
  return m_module->TvEncSymk(m_handle, key, static_cast<ARIA_OP_MODE>(mode), in, inLen, out, outLen);
}

TVG_CALLS_INTO_MODULE oqUInt32 oqcCryptoModule::DecSymk(_tag_sk_key_buffer* key, oqUInt32 mode, const oqUInt8* in,
                                                        oqUInt32 inLen, oqUInt8* out, oqUInt32* outLen) {
  if (m_module == nullptr || m_handle == nullptr) return TV_ERR_HANDLE;
  oqcMutexLocker lock(m_lock);
  return m_module->TvDecSymk(m_handle, key, static_cast<ARIA_OP_MODE>(mode), in, inLen, out, outLen);
}

oqcCryptoModule* oqfGetCryptoModule(const oqString& path) {
  if (g_binding != nullptr) return g_binding;
  if (path.empty()) return nullptr;
  // Must precede Load: dlopen already runs the library's initialisers, and Load deletes a file it
  // cannot use.
  if (!HasTrustedSignature(path)) return nullptr;
  auto* binding = new oqcCryptoModule;
  if (!binding->Load(path)) {
    delete binding;
    return nullptr;
  }
  g_binding = binding;
  return g_binding;
}

// Pointers handed out earlier dangle afterwards, so any oqcFileSealer still using the binding must
// be finished first.
bool oqfReleaseCryptoModule() { return oq::cmn::oqfSafeDelete(g_binding); }
