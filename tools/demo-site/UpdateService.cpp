/*
 * Prepares a self-update offer once at startup and serves it from memory. AddUpdateRoutes reads
 * the files, zips them, signs the archives if a key is given, and writes their CRCs into two XML
 * documents that EncipherConfig enciphers. The order matters: signatures and CRCs are taken from
 * the finished archive bytes. Everything lands in one TService that the route handlers share, and
 * they merely pick what to send. After setup only its served flag changes.
 */
#include "UpdateService.h"

// The library's build options come with the httplib::httplib target.
#include <httplib.h>

#include <nettle/des.h>
#ifdef _WIN32
#include <sodium.h>
#else
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace demo {

namespace {

// One archive entry: its path inside the zip, its content and its Unix permission bits. MakeZip
// borrows data instead of copying it, so the entry must stay alive and unchanged until the archive
// is closed.
struct TFile {
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

// Binary mode keeps line ends untouched on Windows, which the CRC and signature depend on. An
// empty file counts as read; a file that cannot be opened returns false and leaves out as it was.
bool ReadFile(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// A zip archive of files, made in memory.
std::string MakeZip(const std::vector<TFile>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_TRUNCATE, &err) : nullptr;
  // Until the archive has opened, src still belongs to this function and must be freed here;
  // afterwards the archive owns it. An empty string reports the failure.
  if (!za) {
    if (src) zip_source_free(src);
    return {};
  }
  // The extra reference keeps src alive, because zip_close releases the archive's own one. The
  // zip_source_free at the end gives this one back.
  zip_source_keep(src);  // read back after the archive is closed
  for (const TFile& f : files) {
    // The final 0 tells libzip not to free the buffer. It reads the data only during zip_close.
    zip_source_t* fs = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
    const zip_int64_t idx = fs ? zip_file_add(za, f.name.c_str(), fs, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds, so after a failure it is still
      // ours to free.
      if (fs) zip_source_free(fs);
      continue;
    }
    // Unix file mode goes in the upper 16 bits: a regular file with 0755 is 0x81ED, stored as
    // 0x81ED0000. Without it an unpacked updater would lack its execute bit.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>((S_IFREG | f.mode) << 16));
  }
  std::string bytes;
  // zip_close is what actually writes the archive into src, so the bytes can be read only after
  // it. If either call fails, bytes stays empty.
  if (zip_close(za) == 0 && zip_source_open(src) == 0) {
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  return bytes;
}

// zlib's CRC-32 over the whole string, started from zlib's own initial value. The length is passed
// as a uInt, so the input must be under 4 GiB.
std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

#ifdef _WIN32
// Windows (the demo site as a Windows program under Wine, which cannot hand it a Unix tool's
// result): signs bytes as `minisign -S` does, with libsodium, from a secret key file made
// without a password (`minisign -G -W`): the prehashed form, an Ed25519 signature of the
// BLAKE2b-512 hash, and the global signature of that signature and the trusted comment.
bool MinisignSign(const std::string& bytes, const std::string& keyFile, const std::string& comment, std::string& sig) {
  const auto fail = [&keyFile](const char* why) {
    std::fprintf(stderr, "qorv-demo-site: cannot sign with %s: %s\n", keyFile.c_str(), why);
    return false;
  };
  // A repeated call returns 1, which is fine; only a negative result is a failure.
  if (sodium_init() < 0) return fail("libsodium did not start");
  std::string text;
  if (!ReadFile(keyFile, text)) return fail("unreadable");
  std::istringstream lines(text);
  std::string line, encoded;
  std::getline(lines, line);  // untrusted comment
  std::getline(lines, encoded);
  while (!encoded.empty() && (encoded.back() == '\r' || encoded.back() == ' ')) encoded.pop_back();
  // Algorithm "Ed", no key derivation, checksum "B2", salt, two limits, then key id (8),
  // secret key (64) and checksum (32).
  unsigned char key[158];
  size_t length = 0;
  // The null end pointer makes leftover characters an error, and the length test catches a key
  // that decodes to fewer than 158 bytes.
  if (sodium_base642bin(key, sizeof key, encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != sizeof key)
    return fail("not a minisign secret key");
  // With a password, the bytes from 54 on would themselves be enciphered and useless as a key.
  if (key[0] != 'E' || key[1] != 'd' || key[2] != 0 || key[3] != 0) return fail("not a key without a password");
  // Offsets add up from the layout above: 2 + 2 + 2 + 32 + 8 + 8 = 54 for the key id, and 8 more
  // for the secret key.
  const unsigned char* keyId = key + 54;
  const unsigned char* secret = key + 62;
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  // 74 bytes: algorithm, key id, signature. The capital "ED" marks the prehashed form, unlike the
  // "Ed" in the key file; a verifier would otherwise check against the unhashed bytes.
  unsigned char signature[2 + 8 + crypto_sign_BYTES] = {'E', 'D'};
  std::copy(keyId, keyId + 8, signature + 2);
  crypto_sign_detached(signature + 10, nullptr, hash, sizeof hash, secret);
  // Covers the bare 64-byte signature followed by the comment, without algorithm or key id, which
  // ties the trusted comment to this signature.
  std::string global(reinterpret_cast<const char*>(signature + 10), crypto_sign_BYTES);
  global += comment;
  unsigned char globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(globalSignature, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       secret);
  const auto base64 = [](const unsigned char* data, size_t size) {
    // The macro's length includes the NUL: 74 bytes need 100 characters, so 101 are reserved and
    // one is cut off again.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  };
  sig = "untrusted comment: signature from minisign secret key\n" + base64(signature, sizeof signature) +
        "\ntrusted comment: " + comment + "\n" + base64(globalSignature, sizeof globalSignature) + "\n";
  return true;
}
#else
// Signs bytes with the minisign tool and the secret key file; the signature file's text,
// or nothing (after saying why) when the tool failed.
bool MinisignSign(const std::string& bytes, const std::string& keyFile, const std::string& comment, std::string& sig) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X's in place, so the array must be writable. The new directory holds both
  // the archive and the signature that the tool writes beside it.
  char tmpl[] = "/tmp/qorv-demo-sign-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  const fs::path dir(tmpl);
  const fs::path file = dir / "archive.zip";
  bool ok = false;
  {
    // The block closes the stream before the tool starts; otherwise the last bytes might still sit
    // in the buffer and not be signed.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ok = static_cast<bool>(out);
  }
  if (ok) {
    const std::string fileArg = file.string();
    // Arguments go straight to the program with no shell between, so blanks in paths or in the
    // comment need no quoting. The list must end with a null pointer.
    const char* argv[] = {"minisign",      "-S",   "-s", keyFile.c_str(), "-m", fileArg.c_str(), "-t",
                          comment.c_str(), nullptr};
    pid_t pid = 0;
    ok = ::posix_spawnp(&pid, "minisign", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0;
    int status = 0;
    // Only a normal exit with code 0 counts. The leading ok skips the wait when nothing was
    // started, since pid 0 would mean any child of the process group.
    ok = ok && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ok = ok && ReadFile(fs::path(fileArg + ".minisig"), sig);
  }
  // The error_code form does not throw, so a failed clean-up cannot change the result.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) std::fprintf(stderr, "qorv-demo-site: minisign could not sign with %s\n", keyFile.c_str());
  return ok;
}
#endif

// Shared by the handlers, which run on several threads. All but served is filled in before the
// routes are added and only read afterwards, so served alone needs to be atomic.
struct TService {
  TUpdateOffer offer;
  std::string package, updater;
  std::string packageSig, updaterSig;  // empty: unsigned (404)
  std::string offered, plain;          // the two documents: with and without the package
  std::atomic<bool> served{false};
};

}  // namespace

std::string EncipherConfig(const std::string& plain, const std::string& key) {
  std::uint8_t k[8] = {};
  // Folds a key of any length into eight bytes, adding modulo 256 and starting at slot 1. In a
  // nine-character key the eighth character lands in slot 0 and the ninth is added to the first in
  // slot 1.
  for (std::size_t i = 0; i < key.size(); ++i) k[(i + 1) % 8] += static_cast<std::uint8_t>(key[i]);
  std::string padded = plain;
  // Rounds up to whole 8-byte blocks: 13 becomes 16, while 16 and 0 stay, with no extra block.
  padded.resize((plain.size() + 7) / 8 * 8, '\0');
  std::string out(padded.size(), '\0');
  des_ctx ctx;
  des_set_key(&ctx, k);
  des_encrypt(&ctx, padded.size(), reinterpret_cast<std::uint8_t*>(out.data()),
              reinterpret_cast<const std::uint8_t*>(padded.data()));
  // The reader needs the length to cut off the zero padding. 300 is written as 2C 01 00 00, and 13
  // plain bytes give 16 + 4 = 20 in all.
  const auto n = static_cast<std::uint32_t>(plain.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out;
}

bool AddUpdateRoutes(httplib::Server& server, const std::string& root, const TUpdateOffer& offer) {
  // Each handler keeps its own shared_ptr copy, so the data outlives this function for as long as
  // the routes exist.
  auto svc = std::make_shared<TService>();
  svc->offer = offer;

  std::vector<TFile> files;
  if (offer.packageDir.empty()) {
    files.push_back({"whatsnew.txt", "qorv demo package " + offer.version + "\r\n", 0644});
  } else {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failure while walking ends the loop just as reaching the end does, so ec has to be checked
    // afterwards to tell them apart.
    for (fs::recursive_directory_iterator it(offer.packageDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      TFile f;
      // Relative with forward slashes, as zip names require; folders are not entries of their own
      // but live on in these paths.
      f.name = fs::relative(it->path(), offer.packageDir).generic_string();
      if (!ReadFile(it->path(), f.data)) {
        std::fprintf(stderr, "qorv-demo-site: cannot read %s\n", it->path().c_str());
        return false;
      }
      f.mode = static_cast<unsigned>(fs::status(it->path()).permissions() & fs::perms::all);
      files.push_back(std::move(f));
    }
    if (ec) {
      std::fprintf(stderr, "qorv-demo-site: cannot read %s\n", offer.packageDir.c_str());
      return false;
    }
  }
  svc->package = MakeZip(files);
  if (!offer.updaterFile.empty()) {
#ifdef _WIN32
    // The entry name is fixed, whatever updaterFile is called on disk.
    TFile u{"update.exe", {}, 0755};  // the updater's name on Windows
#else
    TFile u{"update", {}, 0755};
#endif
    if (!ReadFile(offer.updaterFile, u.data)) {
      std::fprintf(stderr, "qorv-demo-site: cannot read %s\n", offer.updaterFile.c_str());
      return false;
    }
    svc->updater = MakeZip({u});
  }

  // A signing failure aborts the setup, so a requested signature is never silently absent.
  if (!offer.signKey.empty()) {
    const std::string comment = "qorv demo " + (offer.version.empty() ? std::string("1.21") : offer.version);
    if (!MinisignSign(svc->package, offer.signKey, comment, svc->packageSig)) return false;
    if (!svc->updater.empty() && !MinisignSign(svc->updater, offer.signKey, comment, svc->updaterSig)) return false;
  }

  // XOR with a nonzero value always changes the number. Only the announced CRC differs; the
  // archive and its signature still match each other.
  const std::uint32_t packageCrc = Crc(svc->package) ^ (offer.badCrc ? 0x5a5a5a5au : 0u);
  const std::string updaterEntry = offer.updaterFile.empty() ? std::string()
                                                             : "    <update ver=\"" + offer.updaterVersion +
                                                                   "\" crc=\"" + std::to_string(Crc(svc->updater)) +
                                                                   "\">" + root + "soft/up.zip</update>\n";
  // Both documents carry the package entry with the same address and CRC. What differs is the
  // version and whether an updater entry follows.
  const auto document = [&](const std::string& version, const std::string& updater) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <version>\n    <qorv ver=\"" + version +
           "\" crc=\"" + std::to_string(packageCrc) + "\" force=\"" + (offer.force ? "1" : "0") + "\">" + root +
           "soft/update.zip</qorv>\n" + updater + "  </version>\n</config>\n";
  };
  svc->offered = EncipherConfig(document(offer.version.empty() ? "1.21" : offer.version, updaterEntry), offer.key);
  // After the one offer: the current version and no updater, so the updater just
  // installed stays.
  svc->plain = EncipherConfig(document("1.21", std::string()), offer.key);

  server.Get("/soft/plim/config.txt", [svc](const httplib::Request&, httplib::Response& res) {
    // exchange returns the old value, so exactly one request sees false even when several arrive
    // together. With once set, only that request gets the offer; without it, each one does,
    // provided a version is given.
    const bool first = !svc->served.exchange(true);
    const bool offering = !svc->offer.version.empty() && (first || !svc->offer.once);
    res.set_content(offering ? svc->offered : svc->plain, "application/octet-stream");
  });
  server.Get("/soft/update.zip", [svc](const httplib::Request&, httplib::Response& res) {
    if (svc->offer.packageMissing) {
      res.status = 404;
      return;
    }
    res.set_content(svc->package, "application/zip");
  });
  server.Get("/soft/up.zip", [svc](const httplib::Request&, httplib::Response& res) {
    if (svc->updater.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(svc->updater, "application/zip");
  });
  // Takes a pointer to member so that one handler serves either signature. An empty one answers
  // 404; packageMissing has no effect here.
  const auto signature = [svc](std::string TService::*which) {
    return [svc, which](const httplib::Request&, httplib::Response& res) {
      const std::string& sig = (*svc).*which;
      if (sig.empty()) {
        res.status = 404;
        return;
      }
      res.set_content(sig, "text/plain");
    };
  };
  server.Get("/soft/update.zip.minisig", signature(&TService::packageSig));
  server.Get("/soft/up.zip.minisig", signature(&TService::updaterSig));
  return true;
}

}  // namespace demo
