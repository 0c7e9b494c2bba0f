// The crypto module's object and its one exported function. CTv_cu holds no state: each operation
// checks the handle, admits the call by the wrapper's state and forwards to the wrapper.
#include "tv_cu.h"

#include <string.h>

#include "ctr_drbg_u.h"
#include "noise_mac.h"
#include "tv_cu_wrapper.h"

#define TVCF_EXPORT __attribute__((visibility("default")))

namespace {

// Constant-initialised (constexpr constructor): usable from the moment the library is mapped, before
// any of the module's own initialisers run.
CTv_cu g_crypto;

// The wrapper behind a handle that passes the check, or null.
CTvCuWap* CheckedWrapper(CTv_cu* self, void* handle) {
  void* address = CTvCuWap::Unmask(handle);
  if (address == nullptr || !self->VerifySignature(address)) return nullptr;
  return static_cast<CTvCuWap*>(address);
}

}  // namespace

extern "C" TVCF_EXPORT CTv_cu* getCTv_cu() { return &g_crypto; }

CTv_cu::~CTv_cu() {}

// The handle check and the state gate shared by every service.
#define TVCF_SERVICE_GATE(wrapper, handle)                                      \
  CTvCuWap* wrapper = CheckedWrapper(this, handle);                             \
  if (wrapper == nullptr) return TV_ERR_HANDLE;                                 \
  if (wrapper->GetCurrentState() != TV_STATE_READY) return wrapper->SetRetByCurState()

uint32_t CTv_cu::TvInit(void** handle) {
  if (handle == nullptr) return TV_ERR_NULL_ARG;
  CTvCuWap* wrapper = CTvCuWap::Create();
  // The caller holds the handle before anything runs, so it can destroy a wrapper whose tests failed.
  *handle = CTvCuWap::Mask(wrapper);
  if (wrapper == nullptr) return TV_ERR_MEMORY;
  return wrapper->InitializeCrypt();
}

void CTv_cu::TvDestroy(void* handle) {
  CTvCuWap* wrapper = CheckedWrapper(this, handle);
  if (wrapper == nullptr) return;
  CTvCuWap::Destroy(wrapper);
}

uint32_t CTv_cu::TvSelfTest(void* handle) {
  CTvCuWap* wrapper = CheckedWrapper(this, handle);
  if (wrapper == nullptr) return TV_ERR_HANDLE;
  // The generator test leaves the generator wiped: it is instantiated afresh, as TvInit does, from a
  // gathering whose commands run alongside the tests.
  TvNoiseGathering* seed = StartNoise();
  const uint32_t rc = wrapper->DoKAT();
  if (rc != TV_OK) {
    DiscardNoise(seed);
    return rc;
  }
  return TvRBGInitializeWith(seed);
}

uint32_t CTv_cu::TvGetState(void* handle, TV_CRYPTO_STATE* state) {
  CTvCuWap* wrapper = CheckedWrapper(this, handle);
  if (wrapper == nullptr) return TV_ERR_HANDLE;
  if (state == nullptr) return TV_ERR_NULL_OUT;
  *state = wrapper->GetCurrentState();
  return TV_OK;
}

uint32_t CTv_cu::TvRandom(void* handle, unsigned char* out, unsigned len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->GenRandom(len, out);
}

uint32_t CTv_cu::TvSKGen(void* handle, _tag_sk_key_buffer* key, ARIA_KEY_SIZE size) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->KeyGenSymm(size, key);
}

uint32_t CTv_cu::TvEncSymk(void* handle, _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const unsigned char* in,
                           unsigned in_len, unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->EncSymm(key, mode, in, in_len, out, out_len);
}

uint32_t CTv_cu::TvDecSymk(void* handle, _tag_sk_key_buffer* key, ARIA_OP_MODE mode, const unsigned char* in,
                           unsigned in_len, unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->DecSymm(key, mode, in, in_len, out, out_len);
}

uint32_t CTv_cu::TvHash(void* handle, SHA_MD_TYPE type, const unsigned char* in, unsigned in_len,
                        unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->HashSHA(in, in_len, out, out_len, type);
}

uint32_t CTv_cu::TvHMAC(void* handle, SHA_MD_TYPE type, const unsigned char* key, unsigned key_len,
                        const unsigned char* in, unsigned in_len, unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->HashMAC(in, in_len, key, key_len, out, out_len, type);
}

uint32_t CTv_cu::TvPKGen(void* handle, _RSA_PUBLIC_KEY* pub, _RSA_PRIVATE_KEY* priv, RSA_KEY_SIZE size) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->KeyGenAsymm(pub, priv, size);
}

uint32_t CTv_cu::TvEncPK(void* handle, _RSA_PUBLIC_KEY* pub, const unsigned char* msg, unsigned msg_len,
                         const unsigned char* label, unsigned label_len, unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->TvEncPK(pub, msg, msg_len, label, label_len, out, out_len);
}

uint32_t CTv_cu::TvDecPK(void* handle, _RSA_PRIVATE_KEY* priv, const unsigned char* in, unsigned in_len,
                         const unsigned char* label, unsigned label_len, unsigned char* out, unsigned* out_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->TvDecPK(priv, in, in_len, label, label_len, out, out_len);
}

uint32_t CTv_cu::TvSignPK(void* handle, _RSA_PRIVATE_KEY* priv, const unsigned char* msg, unsigned msg_len,
                          unsigned char* sig, unsigned* sig_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->TvSignPK(msg, msg_len, sig, sig_len, priv);
}

uint32_t CTv_cu::TvVerifyPK(void* handle, _RSA_PUBLIC_KEY* pub, const unsigned char* msg, unsigned msg_len,
                            const unsigned char* sig, unsigned sig_len) {
  TVCF_SERVICE_GATE(wrapper, handle);
  return wrapper->TvVerifyPK(msg, msg_len, sig, sig_len, pub);
}

bool CTv_cu::VerifySignature(void* wrapper) { return CTvCuWap::HasSignature(wrapper); }

uint32_t CTv_cu::TvGetInfo(void* /*handle*/, ST_CRYPTO_INFO* info) {
  if (info == nullptr) return TV_ERR_NULL_OUT;
  static const char kName[] = "Tarvex Crypto";
  static const char kId[] = "TVC";
  memset(info, 0, sizeof *info);
  memcpy(info->module_name, kName, sizeof kName - 1);
  memcpy(info->module_id, kId, sizeof kId - 1);
  memcpy(info->version, "1131", 4);
  info->module_code = 5344;
  return TV_OK;
}

#undef TVCF_SERVICE_GATE
