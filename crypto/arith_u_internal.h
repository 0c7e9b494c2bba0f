// Helpers on records shared by the arith_u units (internal to the crypto module).
#pragma once

#include <cstdint>

#include "arith_u.h"
#include "arith_words.h"
#include "tv_util.h"

namespace bsa_words {

// A working number on the stack, wiped when it goes out of scope.
struct Tmp {
  uint32_t w[BSA_WORDS + 3];
  BSA n;
  Tmp() : n{0, w, 0} {}
  ~Tmp() { tv_wipe(w, sizeof w); }
  Tmp(const Tmp&) = delete;
  Tmp& operator=(const Tmp&) = delete;
  BSA* operator->() { return &n; }
  BSA* get() { return &n; }
};

inline void SetWord(BSA* r, uint32_t w) {
  r->words[0] = w;
  Finish(r, 1, 1);
}

}  // namespace bsa_words
