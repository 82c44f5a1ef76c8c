#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// The service configuration arrives enciphered: DES in ECB mode, block after block with one
// key, followed by a 4-byte little-endian length of the plain text.

// The 8-byte DES key of a key text: byte i (from 1) of the text is added to cell i mod 8.
std::array<std::uint8_t, 8> FoldKey(const QByteArray& key);

// Deciphers an enciphered document from source into target with key. The source loses its
// 4-byte trailer. An empty key does nothing. Errors ("Invalid data size!" when the body is no
// multiple of 8 bytes, or the trailer's length lies outside the body) are caught here: the
// target then holds nothing and error (when given) says why. Returns whether it deciphered.
bool DecipherStream(QByteArray& source, QByteArray& target, const QByteArray& key, QString* error = nullptr);
