#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "collect/BaseThread.h"
#include "collect/PageReading.h"
#include "records/CollectedRecord.h"

// A listing reader for tests: waits until it may go (or its fetcher is stopped), then
// makes one house record of the listing, with its task's entry, without a request.
class TTestListingReader : public TListingReader {
 public:
  // failing: listings whose page "cannot be fetched" (lost). started, also: count the
  // listings taken up (also when given).
  TTestListingReader(std::atomic<bool>* hold, QStringList failing, std::shared_ptr<std::atomic<int>> started,
                     std::atomic<int>* also = nullptr)
      : m_hold(hold), m_failing(std::move(failing)), m_started(std::move(started)), m_also(also) {}

  TListingOutcome Read(const TQueuedListing& listing, TDetailFetcher& fetcher) const override {
    ++*m_started;
    if (m_also) ++*m_also;
    TListingOutcome out;
    while (m_hold && m_hold->load() && !fetcher.Terminated()) fetcher.SleepUnlessStopped(5);
    if (fetcher.Terminated()) {
      out.kind = TListingOutcome::TKind::Stopped;
      return out;
    }
    if (m_failing.contains(listing.anchor)) {
      out.kind = TListingOutcome::TKind::Lost;
      out.text = QStringLiteral("网站出错，页面未能取回 ") + listing.anchor;
      return out;
    }
    THourseInfo info;
    info.HName = listing.anchor;
    info.UName = listing.anchor;
    info.Tel = QStringLiteral("13800000000");
    out.kind = TListingOutcome::TKind::Record;
    out.record = TCollectedRecord{listing.areaid, info, ListingDetailUrl(listing.anchor), listing.task};
    return out;
  }

 private:
  std::atomic<bool>* m_hold;
  QStringList m_failing;
  std::shared_ptr<std::atomic<int>> m_started;
  std::atomic<int>* m_also;
};

// A collector for tests that walks "pages" like the real ones: a stop check before each
// page and before each listing, the listings read by the session's fetchers (at most 3 at
// once), and the end of the walk after the last page.
class TTestCollector : public TBaseTh {
  Q_OBJECT
 public:
  struct Options {
    int pages = 1;                             // pages to walk (-1: until stopped)
    int linksPerPage = 0;                      // page workers per page
    std::atomic<bool>* holdWorkers = nullptr;  // listings wait at their fetcher while this is true
    // Listings as the sites link them (<a href="http://listing.test/...">), so their
    // records carry a detail address; otherwise plain names without one.
    bool linkAnchors = false;
    QString endlessUrl;          // the city (by address) whose pages never end (until stopped)
    QStringList failingAnchors;  // listings whose page "cannot be fetched"
    // Listings taken up by a fetcher, counted here too when given: a collector frees itself
    // when its task has ended.
    std::atomic<int>* workerCount = nullptr;
    std::atomic<int>* pageCount = nullptr;
    bool givesUp = false;        // the body returns after its pages without reaching the walk's end (an error)
    QList<int> unreadablePages;  // listing pages (of every city) whose matching fails
  };
  TTestCollector(std::unique_ptr<TCJPara> para, Options opt) : TBaseTh(std::move(para), nullptr), m_opt(opt) {}

  std::atomic<int> pagesDone{0};
  // Listings taken up by a fetcher. Shared with the reader, which may outlive the collector.
  std::shared_ptr<std::atomic<int>> readsStarted = std::make_shared<std::atomic<int>>(0);

 protected:
  void Execute() override {
    const bool endless = m_opt.pages < 0 || (!m_opt.endlessUrl.isEmpty() && objPara->Url == m_opt.endlessUrl);
    for (int n = 1; endless || n <= m_opt.pages; ++n) {
      if (StopCheck()) return;
      if (m_opt.unreadablePages.contains(n)) {
        ReadListingPageWith(QStringLiteral("%1p%2").arg(objPara->Url).arg(n),
                            [] { throw TRegExpError("the pattern engine failed while matching"); });
        continue;
      }
      QStringList anchors;
      for (int i = 0; i < m_opt.linksPerPage; ++i) anchors << Anchor(n, i);
      if (!HandOutListings(anchors)) return;
      ++pagesDone;
      if (m_opt.pageCount) ++*m_opt.pageCount;
      SleepUnlessStopped(2);
    }
    if (!m_opt.givesUp) EndOfWalk();
  }
  std::shared_ptr<const TListingReader> ListingReader() override {
    return std::make_shared<TTestListingReader>(m_opt.holdWorkers, m_opt.failingAnchors, readsStarted,
                                                m_opt.workerCount);
  }

 public:
  // The anchor of listing i on page n of the task's city.
  QString Anchor(int n, int i) const { return AnchorOf(objPara->Url, n, i, m_opt.linkAnchors); }
  static QString AnchorOf(const QString& cityUrl, int n, int i, bool link) {
    const QString name = QStringLiteral("%1p%2-%3").arg(cityUrl).arg(n).arg(i);
    if (!link) return name;
    return QStringLiteral("<a href=\"http://listing.test/%1\">%1</a>")
        .arg(QString(name).remove(QStringLiteral("http://")));
  }

 private:
  Options m_opt;
};
