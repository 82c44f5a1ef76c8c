#include "engine/RulesLearning.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "collect/PageFetch.h"
#include "collect/PageReading.h"
#include "collect/RateGate.h"
#include "records/RecordFields.h"
#include "store/CollectionMemory.h"
#include "store/DataManager.h"
#include "store/SQLiteTable.h"
#include "support/WorkerThread.h"

namespace {

// How many of the newest stored listings are looked at for every sample taken: the ones
// that show the most fields teach the most.
constexpr int kCandidatesPerSample = 10;
// How many remembered addresses near the samples tell known listings on a listing page:
// the newest, which a listing page's first page shows.
constexpr int kRememberedNearNewest = 5000;

int FilledFields(const TRecordValue& record) {
  int n = 0;
  for (std::size_t i = 0; i < RecordFields(KindOf(record)).size(); ++i)
    if (!FieldText(record, i).isEmpty()) ++n;
  return n;
}

// A listing's number in its address: the last run of 4 or more digits of its path (the
// host's port is no listing's number).
QString ListingNumber(const QString& url) {
  static const QRegularExpression digits(QStringLiteral("[0-9]{4,}"));
  const QString path = QUrl(url).path();
  QString last;
  QRegularExpressionMatchIterator it = digits.globalMatch(path);
  while (it.hasNext()) last = it.next().captured();
  return last;
}

struct TPageGot {
  QString page;
  QString url;  // where it was read, after redirects
  QString error;
  bool Ok() const { return !page.isEmpty(); }
};

// One request, no retry: learning asks each page once.
TPageGot FetchOnce(THttpClient& http, const QString& url) {
  const TFetchAttempt attempt = FetchAttempt(http, url);
  TPageGot got;
  if (attempt.outcome == TFetchOutcome::Fetched) {
    got.page = attempt.page;
    got.url = http.LastUrl().isEmpty() ? url : http.LastUrl();
  } else {
    TFetchResult result;
    result.outcome = attempt.outcome;
    result.error = attempt.error;
    result.failure = attempt.failure;
    got.error = FetchFailureText(result, url);
  }
  return got;
}

QString FieldLine(const TFieldLesson& f) {
  const QString label = f.label.isEmpty() ? QString() : QStringLiteral("（标签“%1”）").arg(f.label);
  switch (f.result) {
    case TFieldLearnt::Learnt:
      return QStringLiteral("%1：从 %2/%3 个页面学得%4").arg(f.field).arg(f.foundOn).arg(f.samples).arg(label);
    case TFieldLearnt::NotShown:
      return QStringLiteral("%1：未找到（%2 个样本页面上都没有已存的值，网站已不再显示此项，已略去）")
          .arg(f.field)
          .arg(f.samples);
    case TFieldLearnt::NotLearnt:
      return QStringLiteral("%1：未能学得（在 %2/%3 个页面上找到，但找不到每个页面共有的标记）")
          .arg(f.field)
          .arg(f.foundOn)
          .arg(f.samples);
    case TFieldLearnt::NoValue:
      return QStringLiteral("%1：样本中没有已存的值，无从学起，已略去").arg(f.field);
  }
  return f.field;
}

}  // namespace

std::vector<TStoredListing> NewestStoredListings(TDataManager& data, TSiteKind kind, int n) {
  std::vector<TStoredListing> newest;
  if (n <= 0) return newest;
  const QString table = kind == TSiteKind::Car ? QStringLiteral("tbl_car") : QStringLiteral("tbl_house");
  std::unique_ptr<TSQLiteTable> t;
  try {
    // Newest first by the order of writing: a listing remembered again takes a new row.
    // The kind is not looked up by the address index (+): a backward scan of the table
    // stops at the first rows that match, where a sort of every remembered address took
    // 0.8 s with a million of them.
    t = data.GetTable(QStringLiteral("select s.url, r.* from tbl_seen s join %1 r on r.ID = s.ID and r.hid = s.hid "
                                     "where +s.kind = ? and s.ID > 0 order by s.rowid desc limit ?")
                          .arg(table),
                      {SiteKindNumber(kind), n * kCandidatesPerSample});
  } catch (const std::exception&) {
    return newest;  // no memory of addresses (an older database): nothing to learn from
  }
  if (!t) return newest;
  const auto fields = RecordFields(kind);
  for (; !t->Eof(); t->Next()) {
    TStoredListing l;
    l.url = t->FieldByName(QStringLiteral("url"));
    l.record = kind == TSiteKind::Car ? TRecordValue{TCarInfo{}} : TRecordValue{THourseInfo{}};
    for (std::size_t i = 0; i < fields.size(); ++i)
      FieldText(l.record, i) = t->FieldByName(QString::fromLatin1(fields[i].column));
    if (!l.url.isEmpty()) newest.push_back(std::move(l));
  }
  // The listings that show the most, newest first among equals; then newest first.
  std::vector<std::size_t> order(newest.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&newest](std::size_t a, std::size_t b) {
    return FilledFields(newest[a].record) > FilledFields(newest[b].record);
  });
  order.resize(std::min<std::size_t>(order.size(), static_cast<std::size_t>(n)));
  std::sort(order.begin(), order.end());
  std::vector<TStoredListing> chosen;
  for (const std::size_t i : order) chosen.push_back(std::move(newest[i]));
  return chosen;
}

QStringList TLearnOutcome::Lines() const {
  QStringList lines;
  for (const TFieldLesson& f : detail.fields) lines << FieldLine(f);
  lines << walkNotes;
  return lines;
}

namespace {

using TSay = std::function<void(const QString&)>;

struct TSampleFetch {
  QSet<QString> reached;       // where the stored addresses led
  bool moved = false;          // an address sent on to another
  bool numbersCarried = true;  // every address that moved kept its listing's number
};

struct TWalkCheck {
  bool needed = false;  // the listing pages no longer served as they were: something had to be learnt
  bool learnt = true;   // and it was
};

// The detail pages of the stored listings, through the detail gate like every detail page:
// into out's samples, with where their addresses now lead.
TSampleFetch FetchSamples(TWorkerTh& th, TDetailRateGate& gate, THttpClient& http, const TLearnInput& input,
                          TLearnOutcome& out, const TSay& say) {
  TSampleFetch fetch;
  const TSiteRules& rules = *input.rules;
  for (std::size_t i = 0; i < input.stored.size(); ++i) {
    const TStoredListing& l = input.stored[i];
    say(QStringLiteral("正在取回第 %1/%2 个已存房源的页面…").arg(i + 1).arg(input.stored.size()));
    if (!WaitForDetailGate(th, gate)) break;
    const TPageGot got = FetchOnce(http, l.url);
    ++out.fetched;
    if (th.Terminated()) break;
    if (!got.Ok()) {
      out.walkNotes << QStringLiteral("未能取回 %1：%2").arg(l.url, got.error);
      continue;
    }
    TLearnSample sample;
    sample.url = got.url;
    sample.page = got.page;
    const auto fields = RecordFields(rules.kind);
    for (std::size_t f = 0; f < fields.size(); ++f)
      sample.known.insert(QString::fromLatin1(fields[f].column), FieldText(l.record, f));
    out.samples.push_back(std::move(sample));
    fetch.reached.insert(got.url);
    if (got.url != l.url) {
      fetch.moved = true;
      if (ListingNumber(got.url).isEmpty() || ListingNumber(got.url) != ListingNumber(l.url))
        fetch.numbersCarried = false;
    }
  }
  return fetch;
}

// The listing base of the city of the stored listings, as the rules in use tell it from
// their addresses, else the shipped rules; walkRules: which of them told it.
QString StoredListingsBase(const TLearnInput& input, const TSiteRules** walkRules) {
  const std::shared_ptr<const TSiteRules> shipped = BuiltInRules(input.rules->kind);
  for (const TSiteRules* r : {input.rules.get(), shipped.get()})
    for (const TStoredListing& l : input.stored)
      if (const QString base = BaseOfStoredListing(*r, input.addresses, l.url); !base.isEmpty()) {
        if (walkRules) *walkRules = r;  // the shipped rules live as long as the program
        return base;
      }
  return {};
}

// Whether listing pages still lead to the listings the program knows, with the rules in
// use; what had to be learnt of them goes into learnt.
TWalkCheck CheckListingPages(THttpClient& http, const TLearnInput& input, const TSampleFetch& fetch, TLearnOutcome& out,
                             TSiteRules& learnt, const TSay& say) {
  TWalkCheck check;
  const TSiteRules& rules = *input.rules;
  // The walk part the listing pages are checked with: the rules in use; the shipped rules'
  // when the pages the rules in use name are gone (rules learnt for an earlier design).
  const std::shared_ptr<const TSiteRules> shipped = BuiltInRules(rules.kind);
  const TSiteRules* walkRules = &rules;
  const QString base = StoredListingsBase(input, &walkRules);
  const bool given = input.listPages.size() >= 2;
  if (base.isEmpty() && !given) {
    out.walkNotes << QStringLiteral("列表页：无法从已存房源的地址得知城市列表页所在，列表页规则沿用现有的");
  } else {
    QString url1 = given ? input.listPages[0] : ListingPageAddress(*walkRules, input.addresses, base, 1);
    say(QStringLiteral("正在取回列表页第 1 页…"));
    TPageGot page1 = FetchOnce(http, url1);
    ++out.fetched;
    if (!page1.Ok() && !given && walkRules != shipped.get()) {
      const QString shippedUrl1 = ListingPageAddress(*shipped, input.addresses, base, 1);
      if (shippedUrl1 != url1) {
        say(QStringLiteral("正在取回列表页第 1 页（按官方规则的地址）…"));
        page1 = FetchOnce(http, shippedUrl1);
        ++out.fetched;
        if (page1.Ok()) {
          walkRules = shipped.get();
          url1 = shippedUrl1;
        }
      }
    }
    if (!page1.Ok()) {
      out.walkNotes << QStringLiteral(
                           "列表页第 1 页（%1）未能取回：%2。若列表页已搬到别处，请给出第 1 页和第 2 页的地址")
                           .arg(url1, page1.error);
      check.needed = true;
      check.learnt = false;
    } else {
      // The walk part written is the one the pages were found with.
      learnt.walk = walkRules->walk;
      if (walkRules != &rules)
        out.walkNotes << QStringLiteral("列表页：现有规则的列表页已不存在，改用官方规则的列表页部分");
      // Known listings: those remembered, where their old addresses now lead, and (when
      // every moved address kept its number) any address with a stored listing's number.
      QSet<QString> numbers;
      if (fetch.moved && fetch.numbersCarried)
        for (const QString& u : input.seenUrls)
          if (base.isEmpty() || u.startsWith(base)) numbers.insert(ListingNumber(u));
      numbers.remove(QString());
      const TKnownListing known = [&](const QString& href) {
        return input.seenUrls.contains(href) || fetch.reached.contains(href) || numbers.contains(ListingNumber(href));
      };
      TRegExp re;
      QStringList links;
      CollectMatches(re, page1.page, ListingLinkPattern(*walkRules, input.addresses, base), walkRules->walk.exclude,
                     links);
      int knownNow = 0;
      for (const QString& l : std::as_const(links))
        if (known(ListingDetailUrl(l))) ++knownNow;
      const bool pageMoved = given || page1.url != url1;
      if (knownNow > 0 && !pageMoved) {
        out.walkNotes << QStringLiteral("列表页：现有规则在第 1 页上找到 %1 个已采集房源的链接，沿用").arg(knownNow);
      } else {
        check.needed = true;
        const QString url2 = given ? input.listPages[1] : ListingPageAddress(*walkRules, input.addresses, base, 2);
        // Two listing pages at most: when page 1 took two tries, page 2 is not asked.
        const bool askPage2 = out.fetched - static_cast<int>(input.stored.size()) < 2;
        if (askPage2) say(QStringLiteral("正在取回列表页第 2 页…"));
        const TPageGot page2 = askPage2 ? FetchOnce(http, url2) : TPageGot{};
        if (askPage2) ++out.fetched;
        if (pageMoved) {
          const TListingPageLesson pages = LearnListingPages(page1.url, page2.Ok() ? page2.url : url2, base);
          out.pages = pages;
          if (pages.learnt) {
            learnt.walk.firstPage = pages.firstPage;
            learnt.walk.page = pages.page;
            out.walkNotes << QStringLiteral("列表页地址：学得 %1").arg(pages.page);
          } else {
            check.learnt = false;
            out.walkNotes << QStringLiteral("列表页地址：") + pages.why;
          }
        }
        if (knownNow == 0) {
          const TListingLinkLesson link = LearnListingLink(page1.page, page2.page, base, known, *walkRules);
          out.link = link;
          if (link.learnt) {
            learnt.walk.listingLink = link.pattern;
            learnt.walk.exclude = link.exclude;
            out.walkNotes << QStringLiteral("房源链接：从第 1 页的 %1 个已采集房源链接学得").arg(link.known);
          } else {
            check.learnt = false;
            out.walkNotes << QStringLiteral("房源链接：") + link.why;
          }
        }
      }
    }
  }

  return check;
}

}  // namespace

QSet<QString> RememberedNearNewest(TCollectionMemory& memory, const TLearnInput& input) {
  if (input.stored.empty()) return {};
  QString prefix = StoredListingsBase(input, nullptr);
  if (prefix.isEmpty()) {
    const QString& newest = input.stored.front().url;
    prefix = newest.left(newest.lastIndexOf(QLatin1Char('/')) + 1);
  }
  return memory.SeenUrlsBelow(input.rules->kind, prefix, kRememberedNearNewest);
}

TLearnOutcome LearnRulesFromSite(TWorkerTh& th, TDetailRateGate& gate, const TLearnInput& input,
                                 const std::function<void(const QString&)>& progress) {
  TLearnOutcome out;
  const TSay say = [&progress](const QString& text) {
    if (progress) progress(text);
  };
  const TSiteRules& rules = *input.rules;
  if (input.stored.empty()) {
    out.end = TLearnEnd::NothingStored;
    return out;
  }
  THttpClient http(&th.StopFlag());
  const TSampleFetch fetch = FetchSamples(th, gate, http, input, out, say);
  if (th.Terminated()) {
    out.end = TLearnEnd::Stopped;
    return out;
  }
  if (out.samples.empty()) {
    out.end = TLearnEnd::NothingFetched;
    return out;
  }

  say(QStringLiteral("正在从 %1 个页面学习…").arg(out.samples.size()));
  out.detail = LearnDetailRules(rules, out.samples);
  TSiteRules learnt = out.detail.layouts.empty() ? rules : WithLearntDetail(rules, out.detail, input.learntOn);
  learnt.learnt = input.learntOn;
  learnt.fromMaker = false;

  const TWalkCheck walk = CheckListingPages(http, input, fetch, out, learnt, say);
  QStringList head{QStringLiteral("qorv 于 %1 从 %2 个已存房源的页面学得的规则，不是官方提供的规则。")
                       .arg(input.learntOn)
                       .arg(out.samples.size()),
                   QStringLiteral("城市与列表页部分%1；详情页部分为学得。说明见 docs/rules.md。")
                       .arg(walk.needed ? QStringLiteral("按需学得") : QStringLiteral("沿用学习时所用的规则"))};
  if (out.detail.layouts.empty()) head << QStringLiteral("详情页一个字段也未能学得，详情页部分沿用学习时所用的规则。");
  WriteLearntRulesFile(out, std::move(learnt), head, QStringLiteral("页面"));
  out.end = DetailLearningEnd(out.detail, rules.delivery);
  if (out.end != TLearnEnd::RequiredMissing && walk.needed && !walk.learnt) out.end = TLearnEnd::WalkNotLearnt;
  return out;
}

TLearnEnd DetailLearningEnd(const TDetailLesson& lesson, const TDeliveryRules& delivery) {
  if (lesson.RequiredMissing(delivery)) return TLearnEnd::RequiredMissing;
  return lesson.Complete() ? TLearnEnd::Complete : TLearnEnd::FieldsMissing;
}

void WriteLearntRulesFile(TLearnOutcome& out, TSiteRules learnt, const QStringList& headComments,
                          const QString& pagesWord) {
  learnt.fromMaker = false;
  TRulesNotes notes;
  notes.headComments = headComments;
  for (const TFieldLesson& f : out.detail.fields)
    if (f.result == TFieldLearnt::Learnt)
      notes.fieldComments.insert(f.field,
                                 QStringLiteral("从 %1/%2 个%3学得").arg(f.foundOn).arg(f.samples).arg(pagesWord));
  out.text = WriteSiteRules(learnt, notes);
  out.rules = std::make_shared<const TSiteRules>(std::move(learnt));
}

// ---- the job on a worker

class TRulesLearnJob::TWorker : public TWorkerTh {
  Q_OBJECT
 public:
  TWorker(TDetailRateGate& gate, TLearnInput input) : m_gate(gate), m_input(std::move(input)) {}
  ~TWorker() override { QuitAndJoin(); }

 signals:
  void Progress(const QString& text);
  void Finished(const TLearnOutcome& outcome);

 protected:
  void Execute() override {
    TLearnOutcome outcome = LearnRulesFromSite(*this, m_gate, m_input, [this](const QString& t) { emit Progress(t); });
    if (Terminated()) outcome.end = TLearnEnd::Stopped;
    emit Finished(outcome);
  }

 private:
  TDetailRateGate& m_gate;
  const TLearnInput m_input;
};

TRulesLearnJob::TRulesLearnJob(TDetailRateGate& gate, QObject* parent) : QObject(parent), m_gate(gate) {}

TRulesLearnJob::~TRulesLearnJob() { Stop(); }

bool TRulesLearnJob::Start(TLearnInput input) {
  if (Running()) return false;
  auto* worker = new TWorker(m_gate, std::move(input));
  m_worker = worker;
  connect(worker, &TWorker::Progress, this, &TRulesLearnJob::Progress, Qt::QueuedConnection);
  connect(
      worker, &TWorker::Finished, this,
      [this](const TLearnOutcome& outcome) {
        m_worker = nullptr;
        emit Finished(outcome);
      },
      Qt::QueuedConnection);
  connect(worker, &QObject::destroyed, this, [this, worker] {
    if (m_worker == worker) m_worker = nullptr;
  });
  if (!TThreadKeeper::Launch(worker)) {
    m_worker = nullptr;
    return false;
  }
  return true;
}

void TRulesLearnJob::Stop() {
  if (m_worker) m_worker->Terminate();
}

bool TRulesLearnJob::Running() const { return m_worker != nullptr; }

#include "RulesLearning.moc"
