#include "update/Crc32.h"

#include <QFile>

#include <zlib.h>

#include <vector>

std::uint32_t FileCrc32(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> block(65521);
  for (;;) {
    const qint64 n = f.read(block.data(), static_cast<qint64>(block.size()));
    if (n <= 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}
