// The process-wide crypto module binding for tests that seal and unseal through it.
#pragma once

class oqcCryptoModule;

namespace tvgtest {

// The binding, made from a copy of the built, signed module when none exists. Asked for anew by
// every caller, because another test may have released the binding in between; null when the
// built module cannot be bound.
oqcCryptoModule* BoundModule();

}  // namespace tvgtest
