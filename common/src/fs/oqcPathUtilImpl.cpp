/*
 * Manipulates slash-separated paths as plain text and, in a few methods, asks the system about
 * them. The text helpers touch no disk, so their results need not name anything that exists.
 * GetAbsolutePathName joins the two sides: it expands a leading $...$ token through GetMaskPath
 * and hands the result to RealPath. The module queries go to the platform facilities and use
 * RealPath and GetFileName to check the answer. Methods that return a string report failure as an
 * empty one, and no state is kept between calls.
 */
#include "oqcPathUtilImpl.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "oq/cmn/oqcStringUtil.h"
#include "platform/oqcConsoleUser.h"
#include "platform/oqcProcessImage.h"

namespace oq {
namespace cmn {
namespace {

const char kLogHomeToken[] = "$loghome$";

// Strips spaces only; tabs and line ends stay. Text made of nothing but spaces becomes empty.
oqString TrimBlanks(const oqString& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == oqString::npos) return oqString();
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool EndsWithSlash(const oqString& text) { return !text.empty() && text.back() == '/'; }

}  // namespace

oqString oqcPathUtilImpl::AppendSeparator(const oqString& path) {
  oqString trimmed = TrimBlanks(path);
  // A blank path stays empty: adding the slash here would turn it into the root folder.
  if (trimmed.empty()) return trimmed;
  if (!EndsWithSlash(trimmed)) trimmed += '/';
  return trimmed;
}

oqString oqcPathUtilImpl::RemoveSeparator(const oqString& path) {
  oqString trimmed = TrimBlanks(path);
  // Takes off one slash at most, so "/a//" becomes "/a/" and "/" becomes empty.
  if (EndsWithSlash(trimmed)) trimmed.pop_back();
  return trimmed;
}

oqString oqcPathUtilImpl::AppendPath(const oqString& dir, const oqString& name) {
  // An empty dir gives an empty result rather than name alone, so a missing folder does not turn
  // into a path relative to the working directory.
  if (dir.empty()) return oqString();
  return EndsWithSlash(dir) ? dir + name : dir + '/' + name;
}

oqString oqcPathUtilImpl::GetDirectoryName(const oqString& path) {
  std::size_t slash = path.rfind('/');
  if (slash == oqString::npos) return oqString();
  // The closing slash is kept: "/a/b.txt" gives "/a/", and a path that already ends in a slash
  // comes back whole.
  return path.substr(0, slash + 1);
}

oqString oqcPathUtilImpl::GetFileName(const oqString& path, bool withExtension) {
  std::size_t slash = path.rfind('/');
  oqString name = slash == oqString::npos ? path : path.substr(slash + 1);
  if (!withExtension) {
    std::size_t dot = name.rfind('.');
    // Cuts at the last dot only: "b.tar.gz" becomes "b.tar", and ".profile" becomes empty.
    if (dot != oqString::npos) name.erase(dot);
  }
  return name;
}

oqString oqcPathUtilImpl::GetExtension(const oqString& path) {
  // Looking in the file name alone keeps a dot in a folder name from counting. The result includes
  // its dot, as in ".txt".
  oqString name = GetFileName(path, true);
  std::size_t dot = name.rfind('.');
  return dot == oqString::npos ? oqString() : name.substr(dot);
}

oqString oqcPathUtilImpl::ChangeExtension(const oqString& path, const oqString& extension) {
  if (path.empty()) return oqString();
  std::size_t dot = path.rfind('.');
  return (dot == oqString::npos ? path : path.substr(0, dot)) + extension;
}

oqString oqcPathUtilImpl::GetPathRoot(const oqString& path) { return path.empty() ? oqString() : oqString("/"); }

char oqcPathUtilImpl::GetDirectorySeparator() { return '/'; }

oqString oqcPathUtilImpl::ExtractRelativePath(const oqString& base, const oqString& full) {
  // Equal paths also end here, since nothing of full would be left after base.
  if (base.size() >= full.size() || full.compare(0, base.size(), base) != 0) return oqString();
  oqString rest = full.substr(base.size());
  // Slashes of both kinds are cut from both ends: base "/a" with full "/a/b/" gives "b".
  std::size_t first = rest.find_first_not_of("/\\");
  if (first == oqString::npos) return oqString();
  std::size_t last = rest.find_last_not_of("/\\");
  return rest.substr(first, last - first + 1);
}

bool oqcPathUtilImpl::RealPath(const oqString& path, oqString& resolved) {
  // realpath allocates the result itself, so no path length is too long for it.
  std::unique_ptr<char, decltype(&free)> buffer(realpath(path.c_str(), nullptr), &free);
  if (!buffer) return false;
  resolved = buffer.get();
  return true;
}

bool oqcPathUtilImpl::GetAbsolutePathName(const oqString& path, oqString& out) {
  out.clear();
  if (path.empty()) return false;
  oqString expanded = path;
  // Only a token at the very start is expanded: in "$loghome$/x" the closing sign is at index 8,
  // so the token is the first nine characters.
  if (path[0] == '$') {
    std::size_t close = path.find('$', 1);
    if (close != oqString::npos) {
      oqString token = path.substr(0, close + 1);
      expanded = oqcStringUtil::Replace(path, token, GetMaskPath(token), true);
      // Stays in out when RealPath fails below, so a caller that gets false can still see the
      // expanded path.
      out = expanded;
    }
  }
  oqString resolved;
  if (!RealPath(expanded, resolved)) return false;
  out = resolved;
  return true;
}

// Gives the home folder of the console user, not of the user this process runs as. The token
// matches in any letter case; an unknown token, no console user or no home folder gives an empty
// string.
oqString oqcPathUtilImpl::GetMaskPath(const oqString& token) {
  if (oqcStringUtil::CompareNoCase(token, kLogHomeToken) != 0) return oqString();
  platform::oqcConsoleUser* console = platform::oqcFacility<platform::oqcConsoleUser>::Get();
  oqString user;
  oqString home;
  if (!console->GetUserName(user) || user.empty()) return oqString();
  if (!console->GetHomeFolder(user, home)) return oqString();
  return home;
}

oqString oqcPathUtilImpl::GetMainModulePathName() {
  return platform::oqcFacility<platform::oqcProcessImage>::Get()->GetExecutablePath();
}

oqString oqcPathUtilImpl::GetCurrentModulePathName() {
  // Any address inside this library's code names its image; this function's own will do.
  const void* self = reinterpret_cast<const void*>(&oqcPathUtilImpl::GetCurrentModulePathName);
  oqString image = platform::oqcFacility<platform::oqcProcessImage>::Get()->GetImagePath(self);
  if (image.empty()) return oqString();
  oqString resolved;
  if (RealPath(image, resolved)) return resolved;
  // The loader may report a name that no longer resolves (a bare name, a removed file):
  // accept the executable when it carries the same name.
  oqString main = GetMainModulePathName();
  if (oqcStringUtil::CompareNoCase(GetFileName(main, true), GetFileName(image, true)) == 0) return main;
  return oqString();
}

bool oqcPathUtilImpl::IsNetworkPath(const oqString&, oqString&) { return false; }

oqString oqcPathUtilImpl::GetAlternatePathName(const oqString&) { return oqString(); }

}  // namespace cmn
}  // namespace oq
