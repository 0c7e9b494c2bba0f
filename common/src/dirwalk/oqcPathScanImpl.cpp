/*
 * Walks a folder tree breadth first from a queue: for each folder it reports the matching files,
 * then the subfolders, which join the queue for later. The callback can end the walk through its
 * stop flag after either kind of report.
 */
#include "oqcPathScanImpl.h"

#include <sys/stat.h>

#include <deque>
#include <set>
#include <utility>

#include "oqcFileFindImpl.h"

namespace oq {
namespace cmn {
namespace {

// True when text ends in '.' followed by exactly three characters ("*.txt", "a/b.log").
bool HasThreeCharacterExtension(const oqString& text) {
  return text.size() >= 4 && text[text.size() - 4] == '.';
}

using FolderId = std::pair<dev_t, ino_t>;

}  // namespace

void oqcPathScanImpl::Scan(const oqString& path, const oqString& filter, oqcPathScan::oqcCallback& callback,
                           bool recursive) {
  // With "*.htm", a path ending in "page.html" is skipped even if the finder returns it: its
  // fourth character from the end is 'h', not '.'.
  const bool extensionRule = HasThreeCharacterExtension(filter);
  std::deque<oqString> queue{path};
  // Folders queued so far, by identity: a link back to an ancestor is never entered again.
  std::set<FolderId> entered;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) entered.insert({status.st_dev, status.st_ino});

  bool stop = false;
  do {
    const oqString folder = queue.front();
    queue.pop_front();

    oqcFileFindImpl files;
    files.SetFilter(filter);
    for (bool found = files.FindFirst(folder); found; found = files.FindNext()) {
      if (files.IsDots() || files.IsDirectory()) continue;
      const oqString entry = files.GetPathName();
      if (extensionRule && !HasThreeCharacterExtension(entry)) continue;
      callback.HandleFile(entry, stop);
      if (stop) return;
    }

    // The second pass does not set the caller's filter, which is meant for files and would hide
    // subfolders such as "docs" from a "*.txt" scan.
    oqcFileFindImpl folders;
    for (bool found = folders.FindFirst(folder); found; found = folders.FindNext()) {
      if (!folders.IsDirectory() || folders.IsDots()) continue;
      const oqString entry = folders.GetPathName();
      callback.HandleDirectory(entry, stop);
      if (stop) return;
      // A folder reached by two routes is reported twice but scanned once.
      if (entered.insert({folders.GetDevice(), folders.GetInode()}).second) queue.push_back(entry);
    }
  } while (recursive && !queue.empty());
}

}  // namespace cmn
}  // namespace oq
