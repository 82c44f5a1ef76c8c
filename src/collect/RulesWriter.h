#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "collect/SiteRules.h"

// Writing rules back as a rules file: what the program learnt is handed to the user as a
// file like the maker's, to read, try and put in place.

// Comments and marks of a written file.
struct TRulesNotes {
  QStringList headComments;              // lines at the top of the file
  QMap<QString, QString> fieldComments;  // field -> a comment line above its rule
};

// A whole rules file (TOML) that ParseSiteRules reads back as the same rules (the head's
// learnt = "…" when rules.learnt is set).
QByteArray WriteSiteRules(const TSiteRules& rules, const TRulesNotes& notes = {});
