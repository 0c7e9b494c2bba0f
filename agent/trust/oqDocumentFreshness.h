// The freshness attributes of policy and redirection documents: "serial" (a decimal unsigned 64-bit
// number that rises with every publication) and "expires" (a UTC time in the form
// 2027-03-01T00:00:00Z).
#pragma once

#include "oq/cmn/oqTypes.h"

// Decimal digits only (no sign, no space, at least one digit) whose value fits 64 bits. False
// otherwise, serial unchanged.
bool oqfParseSerial(const oq::cmn::oqString& text, oq::cmn::oqUInt64& serial);

// "YYYY-MM-DDThh:mm:ssZ" exactly, with a real date of the years 1970 to 9999 and a time of day up to
// 23:59:59, as seconds since 1970-01-01T00:00:00Z. False otherwise, seconds unchanged.
bool oqfParseUtcTime(const oq::cmn::oqString& text, oq::cmn::oqInt64& seconds);

// The inverse of oqfParseUtcTime for times from 1970 to 9999; "" outside that range.
oq::cmn::oqString oqfFormatUtcTime(oq::cmn::oqInt64 seconds);
