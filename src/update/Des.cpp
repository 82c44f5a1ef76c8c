/*
 * Splits the plain length off the document's end, deciphers the rest with a key folded from text
 * of any length, then cuts the padding by that length.
 */
#include "update/Des.h"

#include <nettle/des.h>

#include <cstring>

std::array<std::uint8_t, 8> FoldKey(const QByteArray& key) {
  std::array<std::uint8_t, 8> cells{};
  // In a nine-byte key the first and ninth bytes share cell 1 and the eighth takes cell 0; sums
  // wrap at 256.
  for (qsizetype i = 0; i < key.size(); ++i)
    cells[static_cast<std::size_t>((i + 1) % 8)] += static_cast<std::uint8_t>(key[i]);
  return cells;
}

bool DecipherStream(QByteArray& source, QByteArray& target, const QByteArray& key, QString* error) {
  const auto fail = [&](const char* why) {
    target.clear();
    if (error) *error = QString::fromLatin1(why);
    return false;
  };
  // Leaves target and error as they were, unlike fail.
  if (key.isEmpty()) return false;
  if (source.size() < 4) return fail("Invalid data size!");
  const auto* tail = reinterpret_cast<const unsigned char*>(source.constData() + source.size() - 4);
  const std::int32_t plainLength = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(tail[0]) | (static_cast<std::uint32_t>(tail[1]) << 8) |
      (static_cast<std::uint32_t>(tail[2]) << 16) | (static_cast<std::uint32_t>(tail[3]) << 24));
  // source stays shortened even when a check below fails.
  source.chop(4);
  const qsizetype n = source.size();
  if (n % DES_BLOCK_SIZE != 0) return fail("Invalid data size!");
  // A length outside the body cannot come from a real document: nothing is taken from it.
  if (plainLength < 0 || plainLength > n) return fail("Invalid data size!");

  const std::array<std::uint8_t, 8> k = FoldKey(key);
  des_ctx ctx;
  des_set_key(&ctx, k.data());  // parity bits are not looked at; a weak key still deciphers
  target.resize(n);
  des_decrypt(&ctx, static_cast<std::size_t>(n), reinterpret_cast<std::uint8_t*>(target.data()),
              reinterpret_cast<const std::uint8_t*>(source.constData()));
  // A 16-byte body with length 13 loses its last 3 bytes.
  target.truncate(plainLength);
  return true;
}
