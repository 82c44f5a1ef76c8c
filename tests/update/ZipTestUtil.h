#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <zip.h>

#include <cstring>

// A zip archive's Unix attributes carry Unix's file types on every platform; MinGW's
// sys/stat.h has no link type.
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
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
  zip_t* za = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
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

// The same for one entry only (0 the first, in the order the archive holds them): an
// archive whose earlier entries are sound and whose later one lies.
inline QByteArray WithStatedSizeOf(QByteArray zip, int entry, std::uint32_t size) {
  const auto put = [&](qsizetype at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  int n = 0;
  for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4), ++n)
    if (n == entry) put(at + 22);
  n = 0;
  for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0; at = zip.indexOf("PK\x01\x02", at + 4), ++n)
    if (n == entry) put(at + 24);
  return zip;
}

// A real compressed bomb: entries of bytesEach zero bytes each, made without holding them
// in memory (a megabyte of zeros compresses to about a kilobyte).
inline bool WriteZeroBomb(const QString& path, const std::vector<std::string>& names, zip_uint64_t bytesEach) {
  struct TZeros {
    zip_uint64_t size = 0, pos = 0;
  };
  const auto zeros = [](void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) -> zip_int64_t {
    auto* z = static_cast<TZeros*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        z->pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const zip_uint64_t n = len < z->size - z->pos ? len : z->size - z->pos;
        std::memset(data, 0, n);
        z->pos += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = z->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        std::memset(data, 0, 2 * sizeof(int));
        return 2 * sizeof(int);
      case ZIP_SOURCE_FREE:
        delete z;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  };
  int err = 0;
  zip_t* za = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const std::string& name : names) {
    zip_source_t* s = zip_source_function(za, zeros, new TZeros{bytesEach, 0});
    const zip_int64_t idx = s ? zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (s) zip_source_free(s);
      zip_discard(za);
      return false;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);  // the fastest level
  }
  return zip_close(za) == 0;
}
