/*
 * Carries zlib's running checksum through the file block by block, so memory use stays fixed.
 */
#include "update/Crc32.h"

#include <QFile>

#include <zlib.h>

#include <limits>
#include <vector>

#include "support/PlainFile.h"

std::uint32_t FileCrc32(const QString& path) {
  QFile f;
  if (OpenPlainFile(path, f, std::numeric_limits<qint64>::max()) != TPlainFileFault::None) return 0;
  // An empty file keeps this start value, 0, as an unopenable one returns.
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> block(65521);
  for (;;) {
    const qint64 n = f.read(block.data(), static_cast<qint64>(block.size()));
    if (n <= 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}
