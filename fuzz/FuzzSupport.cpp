#include "FuzzSupport.h"

#include <ftw.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "module/oqcCryptoModule.h"

namespace tvgfuzz {

namespace {

std::vector<std::string>& Folders() {
  static std::vector<std::string>* folders = new std::vector<std::string>;
  return *folders;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveAll() {
  for (const std::string& folder : Folders()) nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::map<std::string, std::string>* g_tree = nullptr;
size_t g_rootLength = 0;

int RecordEntry(const char* path, const struct stat* st, int type, struct FTW*) {
  const std::string full(path);
  if (full.size() <= g_rootLength) return 0;
  std::string kind;
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) {
    kind = "d";
  } else if (type == FTW_SL || type == FTW_SLN) {
    kind = "l";
  } else {
    kind = std::to_string(static_cast<long long>(st->st_size));
  }
  (*g_tree)[full.substr(g_rootLength + 1)] = kind;
  return 0;
}

}  // namespace

void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

std::string MakeTempFolder(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tvgfuzz-" + name + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) Fail(__FILE__, __LINE__, "mkdtemp");
  if (Folders().empty()) std::atexit(RemoveAll);
  Folders().push_back(buffer.data());
  return buffer.data();
}

void EmptyFolder(const std::string& folder) {
  // Depth-first removal of the folder and its contents, then the folder is made again.
  nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(folder.c_str(), 0700);
}

std::map<std::string, std::string> ListTree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  g_tree = &tree;
  g_rootLength = folder.size();
  nftw(folder.c_str(), RecordEntry, 16, FTW_PHYS);
  g_tree = nullptr;
  return tree;
}

oqcCryptoModule* BoundModule() {
  static oqcCryptoModule* module = [] {
    // The binding loads the file where it lies for the whole process: a copy of its own.
    const std::string copy = MakeTempFolder("module") + "/libtvcf_osx_u.dylib";
    std::ifstream in(TVG_FUZZ_MODULE, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return oqfGetCryptoModule(copy);
  }();
  return module;
}

const Ed25519Pems& Ed25519Keys() {
  static const Ed25519Pems keys = [] {
    Ed25519Pems k;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    FUZZ_CHECK(key != nullptr);
    char* text = nullptr;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    long length = BIO_get_mem_data(bio, &text);
    k.privatePem.assign(text, static_cast<size_t>(length));
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    length = BIO_get_mem_data(bio, &text);
    k.publicPem.assign(text, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return k;
  }();
  return keys;
}

}  // namespace tvgfuzz
