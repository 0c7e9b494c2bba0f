#include "oq/cmn/oqSystem.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oq {
namespace cmn {

bool oqfIsSameBinary(const void* data1, oqUInt64 size1, const void* data2, oqUInt64 size2) {
  if (size1 != size2) return false;
  if (size1 == 0) return true;
  if (data1 == nullptr || data2 == nullptr) return data1 == data2;
  return std::memcmp(data1, data2, size_t(size1)) == 0;
}

oqString oqfGenerateUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2],
                id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return oqString(text, 36);
}

oqString oqfGetEnv(const oqString& name) {
  if (name.empty()) return oqString();
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? oqString(value) : oqString();
}

oqString oqfGetTempDir() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    oqString value = oqfGetEnv(name);
    if (!value.empty()) return value;
  }
  return "/tmp";
}

bool oqfExecuteCommand(const oqString& command, oqString& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[80];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return true;
}

void oqfSleep(oqUInt32 milliseconds) { usleep(static_cast<useconds_t>(oqUInt32(milliseconds * 1000u))); }

bool oqfLocalTime(struct tm* out, const time_t* time) {
  if (out == nullptr || time == nullptr) return false;
  struct tm result;
  if (localtime_r(time, &result) == nullptr) return false;
  *out = result;
  return true;
}

bool oqfGmTime(struct tm* out, const time_t* time) {
  if (out == nullptr || time == nullptr) return false;
  struct tm result;
  if (gmtime_r(time, &result) == nullptr) return false;
  *out = result;
  return true;
}

}  // namespace cmn
}  // namespace oq
