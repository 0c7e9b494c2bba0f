// 7z and zip extraction of arbitrary bytes through the real codec library, as the agent extracts
// (its password, its callbacks), into a fresh folder. Invariant: nothing is written outside that
// folder. The folder lies six levels below the harness's own folder so that an escape through ".."
// stays inside it and is seen; inputs with more ".." than that are left out.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqcUpdateEngine.h"

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string agent = tvgfuzz::MakeTempFolder("archive-agent") + "/tvginst";
  static const std::string root = tvgfuzz::MakeTempFolder("archive");
  static oqcUpdateEngine* engine = [] {
    auto* e = new oqcUpdateEngine;
    e->Init(nullptr, false, "/usr/lib/p7zip/7z.so", agent);
    FUZZ_CHECK(e->archiveReady);
    return e;
  }();
  if (size < 1) return 0;
  const std::string bytes = tvgfuzz::Text(data + 1, size - 1);
  if (Count(bytes, "..") + Count(bytes, std::string(".\0.", 3)) > 6) return -1;

  tvgfuzz::EmptyFolder(root);
  const std::string folder = root + "/1/2/3/4/5/6/out";
  const bool zip = (data[0] & 1) != 0;
  const std::string archive = root + (zip ? "/input.zip" : "/input.7z");
  FILE* file = std::fopen(archive.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  engine->archive->SetArchiveFormat(zip ? oq::cmn::ARCHIVE_FORMAT_ZIP : oq::cmn::ARCHIVE_FORMAT_7Z);
  // The codec and the containment checks in this process, as the sandboxed worker runs them.
  engine->extractCallback->maxBytes = engine->documentCap;
  engine->extractCallback->maxItems = engine->extractMaxItems;
  engine->archive->Extract(archive, folder);

  for (const auto& entry : tvgfuzz::ListTree(root)) {
    const std::string& path = entry.first;
    const bool inside = path.rfind("1/2/3/4/5/6/out/", 0) == 0;
    const std::string folderPath = "1/2/3/4/5/6/out";
    const bool ancestor = folderPath.rfind(path, 0) == 0 &&
                          (path.size() == folderPath.size() || folderPath[path.size()] == '/');
    const bool allowed = inside || ancestor || path == archive.substr(root.size() + 1);
    if (!allowed) std::fprintf(stderr, "written outside the folder: %s\n", path.c_str());
    FUZZ_CHECK(allowed);
  }
  return 0;
}
