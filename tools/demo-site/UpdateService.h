#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace demo {

// What the demo's maker's service offers to the program's self-update.
struct TUpdateOffer {
  std::string version;      // the newer package's version ("1.22"); empty: none offered
  std::string packageDir;   // files packed into update.zip; empty: a short note only
  std::string updaterFile;  // packed as "update" into up.zip; empty: no updater entry
  std::string updaterVersion = "1.21.0.1";
  bool force = false;             // announce the update as forced
  bool badCrc = false;            // announce a package CRC that does not match
  bool packageMissing = false;    // announce the package, answer its download with 404
  bool once = false;              // offer the package on the first request only
  std::string key = "kq7wp2zrt";  // the configuration document's key
  std::string signKey;            // minisign secret key file (no password); empty: unsigned
};

// The configuration document as the service sends it: DES-ECB of the plain text padded
// with zero bytes, then the plain length (4 bytes, little-endian).
std::string EncipherConfig(const std::string& plain, const std::string& key);

// GET /soft/plim/config.txt (enciphered), /soft/update.zip, /soft/up.zip and, when a
// signing key is given, their signatures /soft/update.zip.minisig and /soft/up.zip.minisig
// (made by the minisign tool, as the maker signs a release). The archives are made once, here. Returns false (after
// saying why on stderr) when a file cannot be read.
bool AddUpdateRoutes(httplib::Server& server, const std::string& root, const TUpdateOffer& offer);

}  // namespace demo
