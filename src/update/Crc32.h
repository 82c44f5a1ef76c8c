#pragma once

#include <QString>

#include <cstdint>

// The CRC-32 of a whole file, as zip computes it; 0 for a file that cannot be opened.
std::uint32_t FileCrc32(const QString& path);
