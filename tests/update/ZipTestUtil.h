#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <zip.h>

#include <string>
#include <vector>

// Writes a zip archive of the given entries (name as it stands, data, unix mode; a mode
// with S_IFLNK makes a link whose target is data). True when it was written.
struct TZipEntry {
  std::string name;
  QByteArray data;
  unsigned mode = S_IFREG | 0644;
};

inline bool WriteZip(const QString& path, const std::vector<TZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const TZipEntry& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
      idx = zip_file_add(za, e.name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      if (idx < 0) zip_source_free(s);
    }
    if (idx < 0) {
      zip_discard(za);
      return false;
    }
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  return zip_close(za) == 0;
}

// Rewrites the unpacked size that an archive states for its entries (in the local headers
// and the central directory) to size: an archive that claims more (a bomb) or less than
// its entries really hold.
inline QByteArray WithStatedSizes(QByteArray zip, std::uint32_t size) {
  const auto put = [&](qsizetype at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) put(at + 22);
  for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4)) put(at + 24);
  return zip;
}
