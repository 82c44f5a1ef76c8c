#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include <zlib.h>

class QIODevice;

// A zip archive written front to back onto a device, each entry deflated as its bytes
// arrive (sizes and checksum follow the entry in a data descriptor), so that an entry of
// any length passes through a small buffer. No ZIP64: an archive stops with an error at
// 4 GiB.
class TZipWriter {
 public:
  // level: zlib's compression level (1 fastest … 9 smallest).
  explicit TZipWriter(QIODevice* out, int level = 1);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Each returns false with Error() set; after a failure the archive is given up.
  bool BeginEntry(const QByteArray& name);
  bool Write(const char* data, qsizetype size);
  bool Write(const QByteArray& bytes) { return Write(bytes.constData(), bytes.size()); }
  bool EndEntry();
  // The central directory; the device then holds the whole archive.
  bool Finish();

  const QString& Error() const { return m_error; }

 private:
  struct TEntry {
    QByteArray name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };

  bool Deflate(const char* data, qsizetype size, int flush);
  bool Put(const char* data, qsizetype size);
  bool Fail(const QString& why);

  QIODevice* m_out;
  int m_level;
  z_stream m_zip{};
  bool m_zipOpen = false;
  bool m_inEntry = false;
  bool m_failed = false;
  std::uint64_t m_written = 0;  // bytes of the archive so far
  std::vector<TEntry> m_entries;
  QByteArray m_deflated;  // deflate's output, written out as it fills
  QString m_error;
};
