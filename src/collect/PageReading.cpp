/*
 * Cuts links, contact verdicts and fact blocks out of page markup by plain text markers and
 * patterns, reporting missing parts as empty values, false or a verdict.
 */
#include "collect/PageReading.h"

#include <QStringList>

#include "collect/PageFetch.h"

QString ListingDetailUrl(const QString& anchor) {
  const QString url = TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), anchor);
  return url.startsWith(QStringLiteral("http")) ? url : QString();
}

bool CityOfLink(const QString& link, QString& name, QString& address) {
  address = TextBetween(QStringLiteral("href=\""), QStringLiteral("\""), link);
  name = TextBetween(QStringLiteral("\">"), QStringLiteral("<"), link);
  return !address.isEmpty() && !name.isEmpty();
}

TListingVerdict JudgeContact(const QString& title, const QString& tel) {
  if (title.isEmpty() && tel.isEmpty()) return TListingVerdict::NotTheListing;
  // A title with the number "4001234567" ends here, as does a title without a number.
  if (title.isEmpty() || tel.isEmpty() || tel.startsWith(QStringLiteral("400"))) return TListingVerdict::NothingToKeep;
  return TListingVerdict::Keep;
}

void ForEachFactBlock(TRegExp& re, const QString& facts, const QString& pattern,
                      const std::function<void(const QString& block)>& readBlock) {
  if (facts.isEmpty()) return;
  QStringList blocks;
  // All matches are gathered before the first callback, so readBlock may use re itself without
  // disturbing the search.
  CollectMatches(re, facts, pattern, QString(), blocks);
  for (const QString& match : std::as_const(blocks)) {
    const QString block = TrimLow(match);
    if (!block.isEmpty()) readBlock(block);
  }
}
