// Access to the process-wide generator state for the unit tests; not part of the module's interface.
#pragma once

#include "ctr_drbg_u.h"

// The generator that TvGetRamdom draws from (lets a test move its reseed counter near the limit).
CTR_DRBG_STATE* ctr_drbg_global_state();
// Length of the copy of the previous output held for the continuous test (0 when none is held).
uint32_t ctr_drbg_previous_output_len();
