/*
 * Turns the record of a run into line-based text and back, and renders the same record as one
 * journal line or a JSON object. On the way out the text replaces the old file in one atomic
 * write. On the way in the file is read up to a size limit and handed to the parser, which changes
 * the caller's record only once the whole text has passed. Both ways share one time formatter, so
 * the parser takes just the spelling the writer produces.
 */
#include "run/oqRunStatus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "oq/cmn/oqDurableFile.h"
#include "trust/oqcUpdateState.h"

using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt64;

const char kRunStatusFileName[] = "tvgstatus.txt";

namespace {

const char kHeader[] = "tvgstatus 1";
// Larger than any status a run writes (its error line and file list are bounded by the policy).
const oqUInt64 kMaxStatusBytes = 16u << 20;


bool ParseTime(const oqString& text, oqInt64& epochMs) {
  int year, month, day, hour, minute, second, millis;
  char zone = 0;
  int used = 0;
  // %n is not counted among the 8 conversions; used tells whether they consumed the whole text, so
  // trailing characters are refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &year, &month, &day, &hour, &minute, &second,
                  &millis, &zone, &used) != 8 ||
      zone != 'Z' || static_cast<size_t>(used) != text.size() || text.size() != 24) {
    return false;
  }
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm takes the parts as UTC, where mktime would apply the local time zone.
  const time_t seconds = timegm(&parts);
  // timegm normalises impossible dates instead of failing: "2026-02-30" becomes 2 March, formats
  // differently and is refused here. The comparison also catches the signs and blanks that sscanf
  // accepts in place of digits.
  if (seconds == static_cast<time_t>(-1) || oqfRunStatusTime(static_cast<oqInt64>(seconds) * 1000 + millis) != text) {
    return false;
  }
  epochMs = static_cast<oqInt64>(seconds) * 1000 + millis;
  return true;
}

bool ParseNumber(const oqString& text, oqUInt64& value) {
  // Nineteen digits stay below 2^64 (a 20-digit number), so strtoull cannot overflow. The digit
  // check keeps out the signs and leading blanks it would accept.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != oqString::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

oqString oqfJsonQuoted(const oqString& text) {
  oqString out = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are copied unchanged and do not
  // compare as negative and thus below 0x20.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof(code), "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

oqString JsonString(const oqString& text) { return oqfJsonQuoted(text); }

oqString JsonStrings(const std::vector<oqString>& values) {
  oqString out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + JsonString(values[i]);
  return out + "]";
}

}  // namespace

oqString oqfRunStatusTime(oqInt64 epochMs) {
  // Splits off the milliseconds, which struct tm cannot hold: 1500 gives 1970-01-01T00:00:01.500Z.
  const time_t seconds = static_cast<time_t>(epochMs / 1000);
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(epochMs % 1000));
  return text;
}

oqString oqfRunStatusToText(const oqsRunStatus& status) {
  oqString text = oqString(kHeader) + "\n";
  text += "started " + oqfRunStatusTime(status.startedMs) + "\n";
  text += "duration_ms " + std::to_string(status.durationMs) + "\n";
  text += oqString("result ") + (status.ok ? "ok" : "failed") + "\n";
  // Escaping keeps a line break inside a value from starting a new line, which the reader would
  // take for another field.
  if (!status.ok) text += "error " + oqfEscapeLine(status.error) + "\n";
  for (const oqString& document : status.documents) text += "document " + oqfEscapeLine(document) + "\n";
  for (const oqString& path : status.changed) text += "changed " + oqfEscapeLine(path) + "\n";
  return text;
}

bool oqfRunStatusFromText(const oqString& text, oqsRunStatus& status) {
  std::vector<oqString> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == oqString::npos) return false;  // a cut file is refused
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  oqsRunStatus read;
  size_t next = 0;
  // Moves past a line only when its name matches, so a failed try leaves the line for the next
  // field. The value may be empty, but the space after the name is required.
  const auto field = [&lines, &next](const char* name, oqString& value) {
    const oqString prefix = oqString(name) + " ";
    if (next >= lines.size() || lines[next].compare(0, prefix.size(), prefix) != 0) return false;
    value = lines[next++].substr(prefix.size());
    return true;
  };
  oqString value;
  if (lines.empty() || lines[next++] != kHeader) return false;
  if (!field("started", value) || !ParseTime(value, read.startedMs)) return false;
  if (!field("duration_ms", value) || !ParseNumber(value, read.durationMs)) return false;
  if (!field("result", value) || (value != "ok" && value != "failed")) return false;
  read.ok = value == "ok";
  if (!read.ok && (!field("error", value) || !oqfUnescapeLine(value, read.error))) return false;
  oqString item;
  // The first "changed" line ends this loop unread and starts the next one. A "document" line
  // after it matches neither loop, so lines remain and the text is refused.
  while (next < lines.size() && field("document", value)) {
    if (!oqfUnescapeLine(value, item) || item.empty()) return false;
    read.documents.push_back(item);
  }
  while (next < lines.size() && field("changed", value)) {
    if (!oqfUnescapeLine(value, item) || item.empty()) return false;
    read.changed.push_back(item);
  }
  if (next != lines.size()) return false;
  status = read;
  return true;
}

oqString oqfRunStatusPath(const oqString& agentFolder) {
  // An empty folder gets no slash, since that would move the file to the root directory.
  if (!agentFolder.empty() && agentFolder.back() != '/') return agentFolder + "/" + kRunStatusFileName;
  return agentFolder + kRunStatusFileName;
}

bool oqfWriteRunStatus(const oqString& agentFolder, const oqsRunStatus& status) {
  const oqString text = oqfRunStatusToText(status);
  return oq::cmn::oqfWriteFileAtomically(oqfRunStatusPath(agentFolder), text.data(), text.size(), 0600);
}

oqeRunStatusRead oqfReadRunStatus(const oqString& path, oqsRunStatus& status) {
  // Never through a link, never a device or a pipe: only the regular file a run wrote.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Only a file that does not exist counts as missing; a link fails with ELOOP and is unreadable.
  if (fd < 0) return errno == ENOENT ? RUN_STATUS_MISSING : RUN_STATUS_UNREADABLE;
  struct stat info {};
  oqString text;
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<oqUInt64>(info.st_size) <= kMaxStatusBytes;
  char buffer[8192];
  while (readable) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // Checked again while reading, because the file may have grown since fstat.
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxStatusBytes) readable = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!readable || !oqfRunStatusFromText(text, status)) return RUN_STATUS_UNREADABLE;
  return RUN_STATUS_READ;
}

oqString oqfRunStatusSummary(const oqsRunStatus& status) {
  char duration[32];
  // Tenths are cut, not rounded: 1299 ms gives 1299 / 1000 = 1 and 299 / 100 = 2, hence "1.2 s".
  std::snprintf(duration, sizeof(duration), "%" PRIu64 ".%01" PRIu64 " s", status.durationMs / 1000,
                (status.durationMs % 1000) / 100);
  if (!status.ok) return oqString("run failed after ") + duration + ": " + status.error;
  oqString line = oqString("run ok in ") + duration + ": " + std::to_string(status.changed.size()) +
                  (status.changed.size() == 1 ? " file changed" : " files changed");
  for (const oqString& document : status.documents) {
    // Seven is the length of "policy ", so "policy 7" adds "policy serial 7"; redirections are
    // left out of the line.
    if (document.compare(0, 7, "policy ") == 0) line += ", policy serial " + document.substr(7);
  }
  return line;
}

oqString oqfRunStatusJson(const oqsRunStatus& status) {
  // On success the error is a bare null, not a quoted string, so a failure with an empty text
  // still differs from it.
  return "{\"started\": " + JsonString(oqfRunStatusTime(status.startedMs)) +
         ", \"duration_ms\": " + std::to_string(status.durationMs) + ", \"result\": " +
         JsonString(status.ok ? "ok" : "failed") + ", \"error\": " + (status.ok ? "null" : JsonString(status.error)) +
         ", \"documents\": " + JsonStrings(status.documents) + ", \"changed\": " + JsonStrings(status.changed) + "}";
}
