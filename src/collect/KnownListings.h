#pragma once

#include <QSet>
#include <QString>

#include <algorithm>
#include <atomic>

// The detail addresses of listings collected in an earlier walk, which a collector does
// not queue for a detail fetcher again. Read by the collection engine from its store when a
// walk starts and not changed afterwards, so the collectors' threads read it without a
// lock (and a walk behaves as before within itself: the same listing met twice in one
// walk goes to the store twice, as a duplicate). It also counts the listings skipped.
class TKnownListings {
 public:
  TKnownListings() = default;
  explicit TKnownListings(QSet<QString> urls) : m_urls(std::move(urls)) {}
  TKnownListings(const TKnownListings&) = delete;
  TKnownListings& operator=(const TKnownListings&) = delete;

  bool Contains(const QString& url) const { return m_urls.contains(url); }
  // Whether a listing below the address (a city's listing base) was collected before.
  bool AnyBelow(const QString& address) const {
    return std::any_of(m_urls.cbegin(), m_urls.cend(), [&address](const QString& u) { return u.startsWith(address); });
  }
  qsizetype Size() const { return m_urls.size(); }

  // Listings skipped because they were known, over every task that used this set.
  void NoteSkipped() { ++m_skipped; }
  int Skipped() const { return m_skipped.load(); }

 private:
  const QSet<QString> m_urls;
  std::atomic<int> m_skipped{0};
};
