#include "area/AreaInit.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <utility>
#include <vector>

#include "area/PubStruct.h"
#include "support/Global.h"
#include "support/PlainFile.h"
#include "support/TextCodec.h"

namespace {

using AttrPair = std::pair<QString, QString>;

QString Decode(const QByteArray& bytes) {
  struct Bom {
    const char* mark;
    qsizetype len;
    QStringConverter::Encoding enc;
  };
  static const Bom boms[] = {
      {"\xEF\xBB\xBF", 3, QStringConverter::Utf8},
      {"\xFF\xFE", 2, QStringConverter::Utf16LE},
      {"\xFE\xFF", 2, QStringConverter::Utf16BE},
  };
  for (const Bom& b : boms) {
    if (bytes.startsWith(QByteArrayView(b.mark, b.len))) {
      QStringDecoder dec(b.enc);
      return dec(QByteArrayView(bytes).sliced(b.len));
    }
  }
  // Without a mark: UTF-8 when the bytes are valid UTF-8 (files written on Linux), else
  // GBK (files from the Chinese Windows systems). GBK text is almost never valid UTF-8.
  QStringDecoder utf8(QStringConverter::Utf8);
  QString asUtf8 = utf8(bytes);
  if (!utf8.hasError()) return asUtf8;
  TTextCodec gbk = TTextCodec::Gbk();
  if (gbk.isValid()) return gbk.Decode(bytes);
  // Without a GBK converter the best remaining guess is the local 8-bit encoding.
  return QString::fromLocal8Bit(bytes);
}

// The attribute pairs (a, b) of every direct child named element of the first top-level
// element, in document order. Nothing at all unless that element is complete: a file
// that never closes its container, or breaks off in a parse error before, gives nothing.
// What follows the container is not read.
std::vector<AttrPair> ReadChildren(const QString& text, const QString& element, const QString& a, const QString& b) {
  std::vector<AttrPair> found;
  if (text.isEmpty()) return found;
  QXmlStreamReader xml(text);
  // Names are taken as written, prefixes included.
  xml.setNamespaceProcessing(false);
  int depth = 0;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType tok = xml.readNext();
    if (tok == QXmlStreamReader::StartElement) {
      ++depth;
      if (depth == 2 && xml.qualifiedName() == element) {
        const QXmlStreamAttributes attrs = xml.attributes();
        found.emplace_back(attrs.value(a).toString(), attrs.value(b).toString());
      }
    } else if (tok == QXmlStreamReader::EndElement) {
      if (--depth == 0) return found;  // the container is complete
    }
  }
  return {};
}

}  // namespace

QString ReadAreaFileText(const QString& path) {
  const TPlainFileRead read = ReadPlainFile(path, kAreaFileMaxBytes);
  return read.Ok() ? Decode(read.bytes) : QString();
}

void LoadAreaCatalogue(TProCity& catalogue, const QString& folder) {
  const QDir dir(folder);
  const QString proPath = dir.filePath(QStringLiteral("Provinces.xml"));
  if (!QFile::exists(proPath)) return;
  for (const auto& [name, id] : ReadChildren(ReadAreaFileText(proPath), QStringLiteral("Province"),
                                             QStringLiteral("ProvinceName"), QStringLiteral("ID")))
    catalogue.AddPro(name, id);

  if (catalogue.SLPro.IsEmpty()) return;
  const QString cityPath = dir.filePath(QStringLiteral("Cities.xml"));
  if (!QFile::exists(cityPath)) return;
  for (const auto& [name, pid] : ReadChildren(ReadAreaFileText(cityPath), QStringLiteral("City"),
                                              QStringLiteral("CityName"), QStringLiteral("PID")))
    catalogue.AddCity(name, pid);
}

TAreaInit::TAreaInit(TProCity* catalogue, const QString& folder)
    : m_catalogue(catalogue), m_folder(folder.isEmpty() ? AppDir() + QStringLiteral("data/") : folder) {}

void TAreaInit::Execute() {
  if (m_catalogue) LoadAreaCatalogue(*m_catalogue, m_folder);
}
