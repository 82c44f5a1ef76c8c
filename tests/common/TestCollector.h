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

// A page worker for tests: waits until it may go (or is stopped), hands one house record
// with its task's entry to the sink, and ends.
class TTestPageWorker : public TWorkerTh {
  Q_OBJECT
 public:
  // fetchFails: the worker ends without a record, as one whose page could not be fetched.
  TTestPageWorker(TRecordSink* sink, std::int32_t areaid, QString title, std::atomic<bool>* hold,
                  bool fetchFails = false)
      : m_sink(sink), m_areaid(areaid), m_title(std::move(title)), m_hold(hold), m_fetchFails(fetchFails) {}
  std::atomic<bool> delivered{false};
  std::uint32_t task = 0;  // the task that found the listing

 protected:
  void Execute() override {
    while (m_hold && m_hold->load() && !Terminated()) SleepUnlessStopped(5);
    if (Terminated()) return;
    if (m_fetchFails) {
      ReportListingLost(*this, m_sink, task, QStringLiteral("网站出错，页面未能取回 ") + m_title);
      return;
    }
    THourseInfo info;
    info.HName = m_title;
    info.UName = m_title;
    info.Tel = QStringLiteral("13800000000");
    TCollectedRecord record{m_areaid, info, ListingDetailUrl(m_title), task};
    delivered = DeliverRecord(*this, m_sink, record);
  }

 private:
  TRecordSink* m_sink;
  std::int32_t m_areaid;
  QString m_title;
  std::atomic<bool>* m_hold;
  bool m_fetchFails;
};

// A collector for tests that walks "pages" like the real ones: a stop check before each
// page and before each worker, at most 3 workers in the collectors' pool, and the end
// of the walk after the last page.
class TTestCollector : public TBaseTh {
  Q_OBJECT
 public:
  struct Options {
    int pages = 1;                             // pages to walk (-1: until stopped)
    int linksPerPage = 0;                      // page workers per page
    std::atomic<bool>* holdWorkers = nullptr;  // workers wait while this is true
    // Listings as the sites link them (<a href="http://listing.test/...">), so their
    // records carry a detail address; otherwise plain names without one.
    bool linkAnchors = false;
    QString endlessUrl;          // the city (by address) whose pages never end (until stopped)
    QStringList failingAnchors;  // listings whose page "cannot be fetched"
    // Counted here too when given: a collector frees itself when its task has ended.
    std::atomic<int>* workerCount = nullptr;
    std::atomic<int>* pageCount = nullptr;
    bool givesUp = false;        // the body returns after its pages without reaching the walk's end (an error)
    QList<int> unreadablePages;  // listing pages (of every city) whose matching fails
  };
  TTestCollector(std::unique_ptr<TCJPara> para, Options opt) : TBaseTh(std::move(para), nullptr), m_opt(opt) {}

  std::atomic<int> pagesDone{0};
  std::atomic<int> workersStarted{0};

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
  TWorkerTh* NewPageWorker(const QString& anchor) override {
    ++workersStarted;
    if (m_opt.workerCount) ++*m_opt.workerCount;
    auto* worker = new TTestPageWorker(objPara->Phandle, objPara->areaid, anchor, m_opt.holdWorkers,
                                       m_opt.failingAnchors.contains(anchor));
    worker->task = objPara->task;
    return worker;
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
