/*
 * Loads one rule set per site kind, falling back to the built-in copy when a file is absent,
 * unreadable, unparsable or of the other kind. An accepted file is marked as the maker's or not,
 * by comparing it with the built-in text and, failing that, looking up its hash in the signed
 * list. The text functions at the end word the result for the user.
 */
#include "app/ProgramRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "support/PlainFile.h"
#include "update/Minisign.h"

namespace {

QString Sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The hashes of the maker's list, when its signature holds; none otherwise. The list is
// read once, and the bytes whose signature is checked are the ones whose hashes are used.
QSet<QString> MakerHashes(const QString& folder, const QString& updateKey) {
  const QString list = folder + QLatin1String(kMakerRulesList);
  if (updateKey.isEmpty()) return {};
  const TPlainFileRead read = ReadPlainFile(list, kMakerRulesListMaxBytes);
  if (!read.Ok()) return {};
  const TPlainFileRead signature = ReadPlainFile(list + QLatin1String(kSignatureSuffix), kMaxSignatureBytes);
  if (!signature.Ok() || !VerifyMinisignBytes(read.bytes, list, signature.bytes, updateKey).Valid()) return {};
  QSet<QString> hashes;
  // "HEX  FILE" lines, as sha256sum writes them.
  for (const QByteArray& line : read.bytes.split('\n')) {
    // Lower case, to match what Sha256Hex returns; a SHA-256 is 64 hex digits, so blank lines and
    // other text drop out.
    const QString hex = QString::fromLatin1(line.trimmed()).section(QLatin1Char(' '), 0, 0).toLower();
    if (hex.size() == 64) hashes.insert(hex);
  }
  return hashes;
}

}  // namespace

bool TProgramRules::ForeignInUse() const {
  // A null entry is not foreign, since Of answers it with the built-in rules.
  for (const auto& [kind, r] : rules)
    if (r && !r->fromMaker) return true;
  return false;
}

std::shared_ptr<const TSiteRules> TProgramRules::Of(TSiteKind kind) const {
  const auto r = rules.find(kind);
  return r != rules.end() && r->second ? r->second : BuiltInRules(kind);
}

QString RulesFileOf(const QString& appDir, TSiteKind kind) {
  return appDir + QLatin1String(kRulesFolder) +
         (kind == TSiteKind::House ? QStringLiteral("house.toml") : QStringLiteral("car.toml"));
}

TProgramRules LoadProgramRules(const QString& appDir, const QString& updateKey) {
  TProgramRules out;
  const QString folder = appDir + QLatin1String(kRulesFolder);
  QSet<QString> makerHashes;
  bool makerRead = false;
  for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
    const QString path = RulesFileOf(appDir, kind);
    const TPlainFileRead read = ReadPlainFile(path, kRulesFileMaxBytes);
    // Tested before Ok(), or an absent file would be reported as refused.
    if (read.fault == TPlainFileFault::Missing) {
      out.rules[kind] = BuiltInRules(kind);
      continue;
    }
    if (!read.Ok()) {
      out.refused << TRulesError{path, 0, QString(), QStringLiteral("无法读取：") + read.reason}.Text();
      out.rules[kind] = BuiltInRules(kind);
      continue;
    }
    const QByteArray& text = read.bytes;
    const QString shown = QLatin1String(kRulesFolder) + QFileInfo(path).fileName();
    TRulesLoad load = ParseSiteRules(text, shown);
    if (!load.rules || load.rules->kind != kind) {
      out.refused << (load.error
                          ? load.error->Text()
                          : TRulesError{shown, 1, QStringLiteral("kind"), QStringLiteral("是另一类网站的规则")}.Text());
      out.rules[kind] = BuiltInRules(kind);
      continue;
    }
    // The map holds rules as const, so file and fromMaker are set on this copy before it is
    // stored.
    auto rules = std::make_shared<TSiteRules>(*load.rules);
    rules->file = shown;
    // The bytes compared here and hashed below are the ones parsed, so the mark fits the loaded
    // rules even if the file changes meanwhile.
    if (text == BuiltInRulesText(kind)) {
      rules->fromMaker = true;
    } else {
      if (!makerRead) {
        makerHashes = MakerHashes(folder, updateKey);
        // Set even when no hashes came back, so an absent or badly signed list is not read again
        // for the second kind.
        makerRead = true;
      }
      // Rules the program learnt are the user's own, whatever list they stand in.
      rules->fromMaker = rules->learnt.isEmpty() && makerHashes.contains(Sha256Hex(text));
    }
    out.rules[kind] = std::move(rules);
  }
  return out;
}

QString RulesInUseText(const TSiteRules& rules) {
  QString source;
  if (rules.origin == TRulesOrigin::BuiltIn)
    source = QStringLiteral("内置");
  else
    source = (rules.fromMaker ? QStringLiteral("文件 ") : QStringLiteral("非官方文件 ")) + rules.file;
  // One arg call fills all three places at once, so a "%2" inside a rule name stays as it is.
  return QStringLiteral("%1 版本 %2（%3）").arg(rules.name, rules.version, source);
}

QString RulesRefusedText(const QString& why) { return QStringLiteral("规则文件有误，已改用内置规则：") + why; }

QString ForeignRulesText(const TSiteRules& rules) {
  return QStringLiteral("正在使用非官方提供的规则：") + RulesInUseText(rules);
}
