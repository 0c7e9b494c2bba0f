// The process-wide binding to the crypto module: signature check, loading, one module handle, and the
// serialised symmetric calls the agent makes through it.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcMutex.h"
#include "tv_cu_defs.h"

class CTv_cu;

// File name of the crypto module in the agent's folder.
extern const char kCryptoModuleFileName[];

// One binding: the loaded library, the module object and its handle, and the lock around the symmetric
// calls. Bindings are normally made and released through oqfGetCryptoModule/oqfReleaseCryptoModule; an
// object that was never loaded serves no call (result 4).
class oqcCryptoModule {
 public:
  oqcCryptoModule();
  // Closes the handle (TvDestroy), then the library.
  ~oqcCryptoModule();
  oqcCryptoModule(const oqcCryptoModule&) = delete;
  oqcCryptoModule& operator=(const oqcCryptoModule&) = delete;

  // Opens the library at path, obtains its module object and a handle. On any failure the library is
  // closed again, the file at path is deleted and the result is false. The signature is not checked here.
  bool Load(const oq::cmn::oqString& path);

  // The module's TvEncSymk/TvDecSymk result for these arguments under the lock; 4 (TV_ERR_HANDLE) without
  // calling the module when no module object or handle is held. outLen: capacity in, length written out.
  oq::cmn::oqUInt32 EncSymk(_tag_sk_key_buffer* key, oq::cmn::oqUInt32 mode, const oq::cmn::oqUInt8* in,
                            oq::cmn::oqUInt32 inLen, oq::cmn::oqUInt8* out, oq::cmn::oqUInt32* outLen);
  oq::cmn::oqUInt32 DecSymk(_tag_sk_key_buffer* key, oq::cmn::oqUInt32 mode, const oq::cmn::oqUInt8* in,
                            oq::cmn::oqUInt32 inLen, oq::cmn::oqUInt8* out, oq::cmn::oqUInt32* outLen);

 private:
  void Unload();

  void* m_library;
  CTv_cu* m_module;
  void* m_handle;
  oq::cmn::oqcMutex m_lock;
};

// The process-wide binding. When one exists it is returned whatever the path. Otherwise the module file
// at path must carry a valid signature by the trusted key for the configured team identifier (else null,
// the file stays); it is then loaded (a file that cannot be loaded or initialised is deleted: null).
// Call from the main thread only.
oqcCryptoModule* oqfGetCryptoModule(const oq::cmn::oqString& path);

// Destroys the process-wide binding; false when there was none.
bool oqfReleaseCryptoModule();
