#pragma once

#include <QByteArray>

#include <cstdint>

// Numbers appended least significant byte first, as the workbook and zip formats store them.
namespace le {

inline void Put16(QByteArray& b, std::uint16_t v) {
  b.append(static_cast<char>(v & 0xFF));
  b.append(static_cast<char>(v >> 8));
}

inline void Put32(QByteArray& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(b, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace le
