#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <string>
#include <vector>

#include "export/ZipWriter.h"
#include "support/FileCommit.h"

namespace {

struct TEntryData {
  QByteArray name;
  QByteArray data;
};

// The entries of the archive in path as libzip reads them (it checks every entry's
// checksum as the entry is read to its end); empty with *error set when it cannot.
std::vector<TEntryData> ReadWithLibzip(const QString& path, QString* error) {
  std::vector<TEntryData> entries;
  int code = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!f || zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      *error = QString::fromUtf8(zip_strerror(za));
      break;
    }
    TEntryData e{st.name, QByteArray()};
    char buf[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<qsizetype>(n));
    if (n < 0) *error = QString::fromUtf8(zip_file_strerror(f));
    zip_fclose(f);
    if (n < 0) break;
    entries.push_back(std::move(e));
  }
  zip_close(za);
  return entries;
}

// Entries of every kind an archive meets: empty, small, compressible and incompressible
// ones far larger than the writer's buffers, written in uneven pieces, read back byte for
// byte by an independent reader.
TEST(ZipWriterTest, LibzipReadsEveryEntryBackByteForByte) {
  QByteArray random(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  QRandomGenerator gen(42);
  for (char& c : random) c = static_cast<char>(gen.bounded(256));
  QByteArray text;
  while (text.size() < 5 * 1024 * 1024) text += "<row r=\"1\"><c t=\"inlineStr\"><is><t>王先生</t></is></c></row>";
  const std::vector<TEntryData> written = {
      {"empty.xml", {}},
      {"[Content_Types].xml", "<Types/>"},
      {"xl/worksheets/sheet1.xml", text},
      {"random.bin", random},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("a.zip");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    TZipWriter zip(&file);
    for (const TEntryData& e : written) {
      ASSERT_TRUE(zip.BeginEntry(e.name)) << zip.Error().toStdString();
      // Pieces of 1, 7, 4093, 300,000 … bytes, then the rest.
      qsizetype at = 0;
      for (qsizetype piece : {1, 7, 4093, 300000}) {
        piece = std::min(piece, e.data.size() - at);
        ASSERT_TRUE(zip.Write(e.data.constData() + at, piece)) << zip.Error().toStdString();
        at += piece;
      }
      ASSERT_TRUE(zip.Write(e.data.constData() + at, e.data.size() - at));
      ASSERT_TRUE(zip.EndEntry());
    }
    ASSERT_TRUE(zip.Finish()) << zip.Error().toStdString();
  }
  QString error;
  const std::vector<TEntryData> read = ReadWithLibzip(path, &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(read[i].name, written[i].name);
    EXPECT_TRUE(read[i].data == written[i].data) << written[i].name.toStdString();
  }
  // The text really is deflated.
  EXPECT_LT(QFile(path).size(), random.size() + text.size() / 4);
}

// A device that takes only so many bytes, like a disk that fills up.
class TFullDevice final : public QBuffer {
 public:
  explicit TFullDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

 protected:
  qint64 writeData(const char* data, qint64 len) override {
    if (size() + len > m_room) {
      setErrorString(qt_error_string(ENOSPC));  // as a file on a full disk says
      return -1;
    }
    return QBuffer::writeData(data, len);
  }

 private:
  qint64 m_room;
};

TEST(ZipWriterTest, AFailedWriteIsReportedAndEverythingAfterFails) {
  QByteArray random(2 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator gen(7);
  for (char& c : random) c = static_cast<char>(gen.bounded(256));
  TFullDevice device(1024 * 1024);
  TZipWriter zip(&device);
  ASSERT_TRUE(zip.BeginEntry("sheet.xml"));
  EXPECT_FALSE(zip.Write(random));
  EXPECT_EQ(zip.Error(), kDiskFullText) << zip.Error().toStdString();
  EXPECT_FALSE(zip.EndEntry());
  EXPECT_FALSE(zip.BeginEntry("next.xml"));
  EXPECT_FALSE(zip.Finish());
}

}  // namespace
