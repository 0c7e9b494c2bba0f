// The install-manifest reader and editor over arbitrary manifest text, sealed into a product folder
// with the real crypto module. Invariants: nothing is written but the manifest, nothing outside the
// product folder; a manifest the agent rewrote is one the cursor loads again.
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcMarkup.h"

namespace {

void Write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

struct Product {
  std::string root, folder, manifest;
  std::map<std::string, std::string> tree;
};

// sandbox/product/{tvginst, 7z.so, Contents/MacOS/tool}: the product's files stay as they are.
const Product& TheProduct() {
  static const Product product = [] {
    Product p;
    p.root = tvgfuzz::MakeTempFolder("manifest");
    p.folder = p.root + "/sandbox/product";
    FUZZ_CHECK(system(("mkdir -p '" + p.folder + "/Contents/MacOS'").c_str()) == 0);
    Write(p.folder + "/tvginst", "agent");
    Write(p.folder + "/7z.so", "codec");
    Write(p.folder + "/Contents/MacOS/tool", "tool");
    p.manifest = p.folder + "/tvginfo.oqc";
    Write(p.manifest, "");
    p.tree = tvgfuzz::ListTree(p.root);
    return p;
  }();
  return product;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Product& product = TheProduct();
  oqcFileSealer sealer(tvgfuzz::BoundModule());
  if (!sealer.SealStringToFile(tvgfuzz::Text(data, size), product.manifest)) return 0;
  const std::string files[] = {product.folder + "/tvginst", product.folder + "/Contents/MacOS/tool",
                               product.manifest};
  for (const std::string& file : files) {
    std::string version;
    oqcInstallManifest::CheckIntegrity(file, &sealer);
    oqcInstallManifest::CheckIntegrity(file, &sealer, "MacOS");
    oqcInstallManifest::GetFileVersion(file, &sealer, version);
    if (oqcInstallManifest::UpdateFile(file, &sealer, "1.2.3.4") ||
        oqcInstallManifest::IncreaseVersion(file, &sealer, 3) || oqcInstallManifest::RemoveFile(file, &sealer)) {
      // Rewritten: the agent reads its own manifest again.
      std::string text;
      FUZZ_CHECK(oqcInstallManifest::ReadManifest(file, &sealer, text));
      oq::cmn::oqcMarkup markup;
      FUZZ_CHECK(markup.XmlLoadMemory(text));
    }
  }
  // Every file and folder as it was: only the manifest's content may change.
  std::map<std::string, std::string> tree = tvgfuzz::ListTree(product.root);
  std::map<std::string, std::string> expected = product.tree;
  tree.erase("sandbox/product/tvginfo.oqc");
  expected.erase("sandbox/product/tvginfo.oqc");
  FUZZ_CHECK(tree == expected);
  return 0;
}
