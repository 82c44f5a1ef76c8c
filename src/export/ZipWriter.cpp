/*
 * Builds a zip archive as a strict sequence: for each entry a local header, deflated data and a
 * descriptor, then at the end a central directory that repeats what was recorded per entry. The
 * order of calls is BeginEntry, Write as often as needed, EndEntry, and Finish once. Archive bytes
 * pass through Put, whose running total supplies the entry offsets and enforces the 4 GiB limit.
 * One zlib stream and one output buffer serve all the entries. The first failure sticks and makes
 * later calls return false.
 */
#include "export/ZipWriter.h"

#include <QIODevice>

#include <limits>

#include "export/LittleEndian.h"
#include "support/FileCommit.h"

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint16_t kVersion = 20;             // 2.0: deflate
constexpr std::uint16_t kFlagDescriptor = 0x0008;  // sizes and checksum follow the data
constexpr std::uint16_t kDeflated = 8;
// 1980-01-01 00:00 in MS-DOS form: the entries carry no meaningful time.
constexpr std::uint16_t kDosTime = 0;
// Month in bits 5 to 8, day in bits 0 to 4, years since 1980 above them: 33 is 1 January 1980. A
// plain 0 would mean month 0, day 0, which is no date.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;
constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();
constexpr qsizetype kOutChunk = 256 * 1024;

QString TooLarge() { return QStringLiteral("文件将超过 4 GiB，工作簿无法保存，请改用文本格式导出。"); }

using le::Put16;
using le::Put32;

}  // namespace

TZipWriter::TZipWriter(QIODevice* out, int level) : m_out(out), m_level(level) {}

TZipWriter::~TZipWriter() {
  if (m_zipOpen) deflateEnd(&m_zip);
}

bool TZipWriter::Fail(const QString& why) {
  if (!m_failed) m_error = why;
  m_failed = true;
  return false;
}

bool TZipWriter::Put(const char* data, qsizetype size) {
  // Checked before writing, in 64 bits so the sum cannot wrap: at 4294967290 bytes written, 5 more
  // pass and 6 fail. Offsets taken from m_written therefore fit their 32-bit fields.
  if (m_written + static_cast<std::uint64_t>(size) > kZip32Limit) return Fail(TooLarge());
  if (!WriteAll(*m_out, data, size)) return Fail(WriteFailureText(*m_out));
  m_written += static_cast<std::uint64_t>(size);
  return true;
}

bool TZipWriter::BeginEntry(const QByteArray& name) {
  if (m_failed) return false;
  // Must come before the offset is taken below, since closing the previous entry still writes its
  // last data and its descriptor.
  if (m_inEntry && !EndEntry()) return false;
  TEntry e;
  e.name = name;
  e.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  e.offset = m_written;
  QByteArray header;
  Put32(header, kLocalHeader);
  Put16(header, kVersion);
  Put16(header, kFlagDescriptor);
  Put16(header, kDeflated);
  Put16(header, kDosTime);
  Put16(header, kDosDate);
  Put32(header, 0);  // checksum and sizes: in the descriptor
  Put32(header, 0);
  Put32(header, 0);
  Put16(header, static_cast<std::uint16_t>(name.size()));
  Put16(header, 0);  // no extra field
  header += name;
  if (!Put(header.constData(), header.size())) return false;
  if (!m_zipOpen) {
    // A raw deflate stream (no zlib header), as zip entries hold it.
    if (deflateInit2(&m_zip, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return Fail(QStringLiteral("zlib: %1").arg(QString::fromLatin1(m_zip.msg ? m_zip.msg : "init failed")));
    m_zipOpen = true;
  } else {
    // Keeps zlib's memory and level but drops the history, so each entry can be inflated on its
    // own.
    deflateReset(&m_zip);
  }
  m_entries.push_back(std::move(e));
  m_inEntry = true;
  return true;
}

bool TZipWriter::Deflate(const char* data, qsizetype size, int flush) {
  if (m_deflated.size() < kOutChunk) m_deflated.resize(kOutChunk);
  TEntry& e = m_entries.back();
  // zlib takes at most 4 GiB at a time (uInt): a longer write goes in pieces.
  do {
    const qsizetype piece = std::min<qsizetype>(size, std::numeric_limits<uInt>::max());
    m_zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_zip.avail_in = static_cast<uInt>(piece);
    // Only the last piece carries the caller's flush, as Z_FINISH on an earlier one would end the
    // stream too soon. With size 0 the piece equals size, so EndEntry's empty call still finishes
    // the stream.
    const int pieceFlush = piece == size ? flush : Z_NO_FLUSH;
    int rc = Z_OK;
    // A full output buffer may mean that more is pending, so deflate runs again until it leaves
    // room; when finishing, until it reports the stream's end. Z_BUF_ERROR only means there was
    // nothing left to do and is not a failure.
    do {
      m_zip.next_out = reinterpret_cast<Bytef*>(m_deflated.data());
      m_zip.avail_out = static_cast<uInt>(m_deflated.size());
      rc = deflate(&m_zip, pieceFlush);
      if (rc == Z_STREAM_ERROR) return Fail(QStringLiteral("zlib: deflate failed"));
      const qsizetype produced = m_deflated.size() - static_cast<qsizetype>(m_zip.avail_out);
      if (produced > 0 && !Put(m_deflated.constData(), produced)) return false;
      e.compressed += static_cast<std::uint64_t>(produced);
    } while (m_zip.avail_out == 0 || (pieceFlush == Z_FINISH && rc != Z_STREAM_END));
    // (crc32_z of a null buffer would answer the initial value, not the running one.)
    if (piece > 0)
      e.crc = static_cast<std::uint32_t>(
          crc32_z(e.crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(piece)));
    e.size += static_cast<std::uint64_t>(piece);
    data += piece;
    size -= piece;
  } while (size > 0);
  // Put limits only the compressed bytes; well-packed data can pass 4 GiB unpacked while the
  // archive is still small.
  if (e.size > kZip32Limit) return Fail(TooLarge());
  return true;
}

bool TZipWriter::Write(const char* data, qsizetype size) {
  if (m_failed) return false;
  if (!m_inEntry) return Fail(QStringLiteral("zip: no entry begun"));
  if (size == 0) return true;
  return Deflate(data, size, Z_NO_FLUSH);
}

bool TZipWriter::EndEntry() {
  if (m_failed) return false;
  // Not an error, so Finish can call this whether or not the last entry was closed.
  if (!m_inEntry) return true;
  if (!Deflate(nullptr, 0, Z_FINISH)) return false;
  m_inEntry = false;
  const TEntry& e = m_entries.back();
  QByteArray descriptor;
  Put32(descriptor, kDataDescriptor);
  Put32(descriptor, e.crc);
  Put32(descriptor, static_cast<std::uint32_t>(e.compressed));
  Put32(descriptor, static_cast<std::uint32_t>(e.size));
  return Put(descriptor.constData(), descriptor.size());
}

bool TZipWriter::Finish() {
  if (m_failed) return false;
  if (!EndEntry()) return false;
  // Taken after EndEntry, so it lies past the last descriptor, where the central directory begins.
  const std::uint64_t start = m_written;
  QByteArray central;
  for (const TEntry& e : m_entries) {
    Put32(central, kCentralHeader);
    Put16(central, kVersion);  // made by: MS-DOS attributes, version 2.0
    Put16(central, kVersion);
    Put16(central, kFlagDescriptor);
    Put16(central, kDeflated);
    Put16(central, kDosTime);
    Put16(central, kDosDate);
    Put32(central, e.crc);
    Put32(central, static_cast<std::uint32_t>(e.compressed));
    Put32(central, static_cast<std::uint32_t>(e.size));
    Put16(central, static_cast<std::uint16_t>(e.name.size()));
    Put16(central, 0);  // extra field
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, static_cast<std::uint32_t>(e.offset));
    central += e.name;
  }
  const auto entries = static_cast<std::uint16_t>(m_entries.size());
  QByteArray end;
  Put32(end, kEndOfCentral);
  Put16(end, 0);  // this disk
  Put16(end, 0);  // the disk with the central directory
  Put16(end, entries);
  Put16(end, entries);
  Put32(end, static_cast<std::uint32_t>(central.size()));
  Put32(end, static_cast<std::uint32_t>(start));
  Put16(end, 0);  // comment
  // The directory goes first; if it would pass the limit, the end record with its 32-bit size and
  // start is not written.
  return Put(central.constData(), central.size()) && Put(end.constData(), end.size());
}
