// Breadth-first walk of a directory tree that reports files and folders to a callback.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcPathScanImpl;

class oqcPathScan {
 public:
  // Receives what a scan finds. A handler that sets stop to true ends the whole scan.
  class oqcCallback {
   public:
    virtual ~oqcCallback() = default;
    // Never called by the scan.
    virtual void EnterDirectory(const oqString& path) { (void)path; }
    // Never called by the scan.
    virtual void LeaveDirectory(const oqString& path) { (void)path; }
    virtual void HandleDirectory(const oqString& path, bool& stop) = 0;
    virtual void HandleFile(const oqString& path, bool& stop) = 0;
  };

  oqcPathScan();
  ~oqcPathScan();
  oqcPathScan(const oqcPathScan&) = delete;
  oqcPathScan& operator=(const oqcPathScan&) = delete;

  // Scan(path, "*", callback, recursive).
  void Scan(const oqString& path, oqcCallback& callback, bool recursive);
  // Folder by folder, breadth first: first the folder's files whose names match filter
  // (anything that is not a folder), then its subfolders (any name). Without recursive
  // only path is examined, though its subfolders are still reported. Paths are built on
  // the resolved folder. A folder reached twice (through links) is reported but entered
  // once, so link cycles end.
  void Scan(const oqString& path, const oqString& filter, oqcCallback& callback, bool recursive);

 private:
  oqcPathScanImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
