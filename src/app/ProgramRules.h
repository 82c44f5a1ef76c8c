#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "collect/SiteRules.h"

// The rules the program uses, read at start from the program folder's data/rules/: one
// file per kind (house.toml, car.toml). A file that is missing gives the built-in copy
// quietly; one that is refused gives the built-in copy and a line saying why.
//
// Rules count as the maker's when their file is the built-in copy byte for byte, or when
// data/rules/maker.sha256 lists the file's SHA-256 and that list carries the maker's
// minisign signature (maker.sha256.minisig, checked with the update key): the maker ships
// the list with the rules in a signed update package. Any other file is someone else's.
struct TProgramRules {
  std::map<TSiteKind, std::shared_ptr<const TSiteRules>> rules;
  QStringList refused;  // "file:line: key: what" for each refused file
  bool ForeignInUse() const;
  std::shared_ptr<const TSiteRules> Of(TSiteKind kind) const;
};

inline constexpr const char* kRulesFolder = "data/rules/";
inline constexpr const char* kMakerRulesList = "maker.sha256";
// The maker's list holds a line per rules file: anything much larger is no such list.
inline constexpr qint64 kMakerRulesListMaxBytes = 64 * 1024;

// The file of a kind's rules in the program folder.
QString RulesFileOf(const QString& appDir, TSiteKind kind);
// Reads the rules of both kinds from appDir; updateKey: the key the maker's list must be
// signed with (empty: only the built-in copy counts as the maker's).
TProgramRules LoadProgramRules(const QString& appDir, const QString& updateKey);

// "NAME 版本 V（内置 / 文件 PATH / 非官方文件 PATH）" for the user.
QString RulesInUseText(const TSiteRules& rules);
// The line said when a file was refused.
QString RulesRefusedText(const QString& why);
// The notice when rules not from the maker are in use.
QString ForeignRulesText(const TSiteRules& rules);
