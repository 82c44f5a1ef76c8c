// qorv-cli: the collection engine without a window. It lives in the program folder next
// to qorv and uses the same qorv.cfg, data/ and database.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "app/Settings.h"
#include "area/AreaInit.h"
#include "cli/Export.h"
#include "area/PubStruct.h"
#include "app/ProgramRules.h"
#include "collect/PageFetch.h"
#include "collect/SiteRules.h"
#include "engine/CollectionEngine.h"
#include "engine/ProgressText.h"
#include "store/DataManager.h"
#include "store/SQLiteTable.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"
#include "records/RecordFields.h"
#include "support/Global.h"
#include "update/Minisign.h"
#include "update/ServiceConfig.h"

namespace {

const char* kUsage =
    "usage: qorv-cli COMMAND\n"
    "\n"
    "  parse house URL FILE [--rules RULES]\n"
    "                             read FILE as the house detail page at URL and print its record as JSON,\n"
    "                             with the rules in use or with the rules file RULES\n"
    "  parse car URL FILE [--rules RULES]\n"
    "                             the same for a used-car detail page\n"
    "  rules list                 the rules in use: kind, name, version and where they come from\n"
    "  rules check FILE           check a rules file: prints \"valid\" (exit 0), or file:line and what\n"
    "                             is wrong (exit 1); exit 2 when FILE cannot be read\n"
    "  cities [--kind car]        read the house (or used-car) site's city list; one line per city:\n"
    "                             name<TAB>address\n"
    "  collect --province NAME (--city NAME | --all) [--kind car] [--refetch] [--resume]\n"
    "                             collect one city or every listed city of a province, as the\n"
    "                             house-owner screen does (or from the used-car site). Each stored\n"
    "                             record is a JSON line on stdout; progress and the summary go to\n"
    "                             stderr. Ctrl-C stops cleanly: the summary, then exit status 130.\n"
    "                             Listings collected before are skipped (\"already collected\") unless\n"
    "                             --refetch is given or qorv.cfg says skipseen=0; with --all, --resume\n"
    "                             goes on with the city where the last walk of the province stopped\n"
    "  history [--kind car]       the stored house (or used-car) searches with their record counts\n"
    "  records [--area NAME] [--kind car] [--match TEXT]\n"
    "                             the stored records of a search (of every search without --area) as\n"
    "                             JSON lines with the keys of collect; with --match only those whose\n"
    "                             contact, telephone, estate, address or title hold TEXT\n"
    "  export --area NAME [--kind car] --format xls|xlsx|txt --out FILE\n"
    "                             write the records of a stored search as the window exports them\n"
    "  config FILE                decipher FILE as a saved configuration document of the maker's\n"
    "                             service (with the key of qorv.cfg), read it as the program does at\n"
    "                             start and print what it announces and the decision as JSON;\n"
    "                             nothing is downloaded, deleted or ended\n"
    "  verify FILE [--key KEY]    check FILE against its minisign signature FILE.minisig with KEY (the\n"
    "                             base64 line of a minisign public key), or with the update key of\n"
    "                             qorv.cfg (updatekey, else the built-in one); prints \"valid\" (exit 0)\n"
    "                             or why not (exit 1); exit 2 when FILE cannot be read\n"
    "  --help                     this text\n"
    "\n"
    "Site addresses come from qorv.cfg in the program folder; records go to data/vx.db.\n";

// stdout carries what a command produces (records as JSON lines, lists); stderr carries
// progress, status and the summary, so a pipe of records stays clean.
// Whether a line of stdout could not be written (a full disk, a closed pipe): the records
// are in the database all the same, but the command must not report success.
bool g_outFailed = false;

void Out(const QString& line) {
  const QByteArray b = line.toUtf8() + '\n';
  if (std::fwrite(b.constData(), 1, b.size(), stdout) != static_cast<size_t>(b.size()) || std::fflush(stdout) != 0)
    g_outFailed = true;
}

void Status(const QString& line) {
  const QByteArray b = (line + '\n').toUtf8();
  std::fwrite(b.constData(), 1, b.size(), stderr);
  std::fflush(stderr);
}

int Fail(const QString& message, int code) {
  const QByteArray b = ("qorv-cli: " + message + "\n").toUtf8();
  std::fwrite(b.constData(), 1, b.size(), stderr);
  return code;
}

// A record's fields under the JSON keys of the kind's field table.
QJsonObject RecordJson(const TRecordValue& record) {
  QJsonObject o;
  const auto fields = RecordFields(KindOf(record));
  for (std::size_t i = 0; i < fields.size(); ++i) o.insert(QLatin1String(fields[i].jsonKey), FieldText(record, i));
  return o;
}

QString Json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Reads a file named on the command line into bytes: a plain file of at most limit bytes.
// A device that never ends or a pipe (whose opening waits until someone writes) is refused
// unread, and no more than one byte over the limit is ever read. Empty when it was read;
// otherwise why not.
QString ReadGivenFile(const QString& file, qint64 limit, QByteArray* bytes) {
  const QFileInfo info(file);
  if (!info.exists()) return QStringLiteral("cannot read %1: no such file").arg(file);
  if (!info.isFile()) return QStringLiteral("cannot read %1: not a regular file").arg(file);
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
  *bytes = f.read(limit + 1);
  if (bytes->size() > limit)
    return QStringLiteral("cannot read %1: larger than %2 MB, the most a fetched page may have")
        .arg(file)
        .arg(limit / (1024 * 1024));
  if (f.error() != QFileDevice::NoError) return QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
  return {};
}

// The rules of the program folder, as the window reads them at start; a refused file is
// said once on stderr (the built-in copy is used instead).
TProgramRules ProgramRules() {
  TProgramRules rules = LoadProgramRules(AppDir(), UpdatePublicKey(AppDir()));
  for (const QString& why : std::as_const(rules.refused)) Fail(RulesRefusedText(why), 0);
  return rules;
}

// Reads FILE as the detail page at url with rules and prints the record with whether it
// would be handed on.
int ParseDetail(const TSiteRules& rules, const QString& url, const QString& file) {
  // A saved page is read as a fetched one would be: at most the size a page may have.
  QByteArray bytes;
  if (const QString why = ReadGivenFile(file, THttpClient::kPageMaxBytes, &bytes); !why.isEmpty()) return Fail(why, 2);
  // Decoded as a fetched page would be, without a Content-Type.
  const QString page = DecodeBody(bytes, QByteArray());
  TRegExp re;
  TRecordValue record;
  try {
    record = ReadDetailPage(rules, re, url, page);
  } catch (const std::exception& e) {
    return Fail(QStringLiteral("cannot read the page: %1").arg(QString::fromUtf8(e.what())), 2);
  }
  QJsonObject o = RecordJson(record);
  o.insert(QStringLiteral("deliver"), JudgeRecord(rules, record) == TListingVerdict::Keep);
  Out(Json(o));
  return 0;
}

// parse house|car URL FILE [--rules RULES]
int Parse(QStringList args) {
  const QString usage = QStringLiteral("usage: qorv-cli parse house|car URL FILE [--rules RULES]");
  QString rulesFile;
  if (const qsizetype at = args.indexOf(QStringLiteral("--rules")); at >= 0) {
    if (at + 1 >= args.size()) return Fail(usage, 2);
    rulesFile = args[at + 1];
    args.remove(at, 2);
  }
  if (args.size() != 4 || (args[1] != QLatin1String("house") && args[1] != QLatin1String("car"))) return Fail(usage, 2);
  const TSiteKind kind = args[1] == QLatin1String("car") ? TSiteKind::Car : TSiteKind::House;
  std::shared_ptr<const TSiteRules> rules;
  if (rulesFile.isEmpty()) {
    rules = ProgramRules().Of(kind);
  } else {
    const TRulesLoad load = LoadSiteRulesFile(rulesFile);
    if (!load.rules) return Fail(load.error->Text(), load.error->line == 0 ? 2 : 1);
    if (load.rules->kind != kind) return Fail(QStringLiteral("%1 holds the rules of the other kind").arg(rulesFile), 1);
    rules = load.rules;
  }
  return ParseDetail(*rules, args[2], args[3]);
}

// rules list | rules check FILE
int RulesCommand(const QStringList& args) {
  if (args.size() == 2 && args[1] == QLatin1String("list")) {
    const TProgramRules rules = ProgramRules();
    for (const TSiteKind kind : {TSiteKind::House, TSiteKind::Car}) {
      const auto r = rules.Of(kind);
      const QString source = r->origin == TRulesOrigin::BuiltIn ? QStringLiteral("built-in")
                             : r->fromMaker
                                 ? QStringLiteral("file ") + r->file
                                 : QStringLiteral("file ") + r->file + QStringLiteral(" (not from the maker)");
      Out(QStringLiteral("%1\t%2\t%3\t%4")
              .arg(kind == TSiteKind::House ? QStringLiteral("house") : QStringLiteral("car"), r->name, r->version,
                   source));
    }
    return 0;
  }
  if (args.size() == 3 && args[1] == QLatin1String("check")) {
    if (QFile f(args[2]); !f.open(QIODevice::ReadOnly)) {
      Out(QStringLiteral("%1: cannot be read: %2").arg(args[2], f.errorString()));
      return 2;
    }
    const TRulesLoad load = LoadSiteRulesFile(args[2]);
    if (load.rules) {
      Out(QStringLiteral("valid"));
      return 0;
    }
    Out(load.error->Text());
    return 1;
  }
  return Fail(QStringLiteral("usage: qorv-cli rules list | rules check FILE"), 2);
}

// Takes "--kind KIND" out of args: car, house (also without --kind), or none for anything else.
std::optional<TSiteKind> TakeKind(QStringList& args) {
  const qsizetype at = args.indexOf(QStringLiteral("--kind"));
  if (at < 0) return TSiteKind::House;
  const QString kind = at + 1 < args.size() ? args[at + 1] : QString();
  args.remove(at, std::min<qsizetype>(2, args.size() - at));
  if (kind == QLatin1String("car")) return TSiteKind::Car;
  if (kind == QLatin1String("house")) return TSiteKind::House;
  return std::nullopt;
}

std::atomic<int> g_signal{0};  // the signal that interrupted the collection, or 0
#ifdef Q_OS_WIN
// The console's Ctrl-C, Ctrl-Break and close come on a thread of their own; the collection
// looks for them on its own thread. They count as SIGINT, as the C runtime reports Ctrl-C.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_signal = SIGINT;
      return TRUE;
    default:
      return FALSE;
  }
}
#else
int g_signalPipe[2] = {-1, -1};

void OnSigint(int sig) {
  g_signal = sig;
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}
#endif

// The command line's side of a collection: the program's engine, the store and the
// catalogue as the window builds them, and printing instead of widgets.
class TCliFrontEnd : public QObject {
 public:
  explicit TCliFrontEnd(TSiteKind kind = TSiteKind::House) : m_kind(kind) {
    m_cfg = LoadQorvConfig();
    if (m_cfg.fetchBackoff) SetFetchBackoff(*m_cfg.fetchBackoff);
    m_engine = std::make_unique<TCollectionEngine>();
    m_engine->SetSiteGoneAfterMs(m_cfg.siteGoneSeconds * 1000);
    const TProgramRules rules = ProgramRules();
    for (const TSiteKind k : {TSiteKind::House, TSiteKind::Car}) m_engine->SetRules(k, rules.Of(k));
    m_engine->SetLayoutFailureLimit(m_cfg.layoutFailures);
    m_engine->UseSites(m_cfg.house, m_cfg.car);
    m_engine->SetSkipSeen(m_cfg.skipseen);
    QObject::connect(m_engine.get(), &TCollectionEngine::CityListRead, this, [this] { m_loop.quit(); });
    QObject::connect(m_engine.get(), &TCollectionEngine::CityStarted, this,
                     [](TSiteKind, int, int, const QString& city) {
                       Status(QStringLiteral("正在采集 [%1] 地区数据...").arg(city));
                     });
    // One progress line per listing page (the window shows the same words), and one as
    // a listing page fails and as the site answers again.
    QObject::connect(m_engine.get(), &TCollectionEngine::ProgressChanged, this, [this](const TWalkProgress& p) {
      if (!m_engine->Walking()) return;
      if (p.fetchRetry == 0 && p.listingPage == 0 && m_saidRetry == 0) return;
      if (p.cityIndex == m_saidCity && p.listingPage == m_saidPage && p.paused == m_saidPaused &&
          p.fetchRetry == m_saidRetry)
        return;
      m_saidCity = p.cityIndex;
      m_saidPage = p.listingPage;
      m_saidPaused = p.paused;
      m_saidRetry = p.fetchRetry;
      Status(WalkProgressText(p));
    });
    // The last city's last workers may still be finishing their pages: wait for them.
    QObject::connect(m_engine.get(), &TCollectionEngine::WalkEnded, this, [this](TSiteKind, TTaskEnd how) {
      m_walkEnd = how;
      QTimer::singleShot(0, this, [this] { WaitForWorkers(); });
    });
    QObject::connect(m_engine.get(), &TCollectionEngine::RecordStored, this, [](const TCollectedRecord& r) {
      QJsonObject o = RecordJson(r.value);
      o.insert(QStringLiteral("ID"), std::visit([](const auto& info) { return info.ID; }, r.value));
      Out(Json(o));
    });
    QObject::connect(m_engine.get(), &TCollectionEngine::CitiesSkipped, this,
                     [](TSiteKind, const QStringList& finished) {
                       Status(QStringLiteral("上次已完成，跳过：%1").arg(finished.join(QStringLiteral("、"))));
                     });
    QObject::connect(m_engine.get(), &TCollectionEngine::LayoutChanged, this,
                     [](TSiteKind, const QString& text) { Status(text); });
    QObject::connect(m_engine.get(), &TCollectionEngine::LossSaid, this,
                     [](const QString& why) { Status(QStringLiteral("未能采集：") + why); });
    QObject::connect(m_engine.get(), &TCollectionEngine::StoreFailed, this,
                     [](const QString& why) { Fail(QStringLiteral("a record could not be stored: %1").arg(why), 0); });
  }
  ~TCliFrontEnd() override {
    // Workers first, then what they use.
    m_engine.reset();
    m_keeper.StopAndJoinAll();
  }

  // Opens the database; false (with a message) when it cannot be opened.
  bool OpenStore() {
    try {
      m_data = std::make_unique<TDataManager>(QStringLiteral("vx.db"));
    } catch (const std::exception& e) {
      Fail(QString::fromUtf8(e.what()), 4);
      return false;
    }
    m_his = std::make_unique<THisManager>(m_data.get());
    m_engine->SetStore(m_his.get());
    return true;
  }

  // Runs the site's city-list task to its end.
  void ReadCities() {
    m_engine->StartCityListTask(m_kind);
    if (m_engine->objGet) m_loop.exec();
  }

  int Cities() {
    ReadCities();
    if (Table().Count() == 0) return Fail(CityListFailureText(m_engine->CityListFailure(m_kind)), 3);
    for (const QString& name : Table().Keys()) {
      // A name listed twice is printed twice, with the address a lookup finds.
      Out(name + '\t' + Table().Find(name)->Url);
    }
    return 0;
  }

  // records [--area NAME] [--match TEXT]: stored records as JSON lines, read a page at a
  // time; --match finds them as the window's find box does.
  int Records(const QString& area, const QString& match) {
    if (!OpenStore()) return 4;
    try {
      if (!m_his->Index().Built(m_kind)) {
        QString error;
        Status(QStringLiteral("正在为已有记录建立查找索引..."));
        if (!m_his->Index().Build(
                m_kind, [](qint64 done, qint64 total) { Status(QStringLiteral("%1/%2").arg(done).arg(total)); },
                &error))
          return Fail(error, 4);
      }
      int hid = 0;
      if (!area.isEmpty()) {
        m_his->FOnLoadHis = [&](std::unique_ptr<THisInfo> h) {
          if (hid == 0 && h->CityName == area) hid = h->ID;
        };
        m_his->LoadHis(SiteKindNumber(m_kind));
        m_his->FOnLoadHis = nullptr;
        if (hid == 0) return Fail(QStringLiteral("no search named %1 (see qorv-cli history)").arg(area), 2);
      }
      TRecordReader reader(m_data.get(), m_kind);
      const auto print = [&](const std::vector<int>& ids) {
        const auto records = reader.Records(ids);
        for (const int id : ids) {
          const auto it = records.find(id);
          if (it == records.end()) continue;
          QJsonObject o = RecordJson(it->second.value);
          o.insert(QStringLiteral("ID"), id);
          Out(Json(o));
        }
      };
      constexpr int kPage = 1000;
      if (!match.isEmpty()) {
        const std::vector<int> found = m_his->Index().Find(m_kind, hid, match);
        for (std::size_t at = 0; at < found.size(); at += kPage)
          print(std::vector<int>(found.begin() + static_cast<std::ptrdiff_t>(at),
                                 found.begin() + static_cast<std::ptrdiff_t>(std::min(found.size(), at + kPage))));
      } else {
        for (int after = 0;;) {
          const std::vector<int> ids = reader.IdsAfter(hid, after, kPage);
          if (ids.empty()) break;
          print(ids);
          after = ids.back();
        }
      }
    } catch (const std::exception& e) {
      return Fail(QString::fromUtf8(e.what()), 4);
    }
    return 0;
  }

  int History() {
    if (!OpenStore()) return 4;
    m_his->FOnLoadHis = [](std::unique_ptr<THisInfo> h) {
      Out(QStringLiteral("%1\t%2\t%3").arg(h->ID).arg(h->CityName).arg(h->Count));
    };
    try {
      m_his->LoadHis(SiteKindNumber(m_kind));
    } catch (const std::exception& e) {
      return Fail(QString::fromUtf8(e.what()), 4);
    }
    return 0;
  }

  // refetch: listings collected before are fetched again; resume: an --all walk goes on
  // with the city its last walk stopped in.
  int Collect(const QString& province, const QString& city, bool all, bool refetch = false, bool resume = false) {
    if (refetch) m_engine->SetSkipSeen(false);
    if (!OpenStore()) return 4;
    TProCity catalogue;
    LoadAreaCatalogue(catalogue, AppDir() + QStringLiteral("data/"));
    TProInfo* pro = nullptr;
    for (int i = 0; i < catalogue.SLPro.Count() && !pro; ++i)
      if (catalogue.SLPro.Object(i)->Porname == province) pro = catalogue.SLPro.Object(i);
    if (!pro) return Fail(QStringLiteral("unknown province: %1").arg(province), 2);

    ReadCities();
    if (Table().Count() == 0) return Fail(CityListFailureText(m_engine->CityListFailure(m_kind)), 3);
    // The province's cities the site lists, in catalogue order.
    std::vector<TCityInfo> todo;
    for (int i = 0; i < pro->SLCity.Count(); ++i) {
      TCityInfo* c = pro->SLCity.Object(i);
      if (const TCityInfo* site = Table().Find(c->City)) {
        c->Url = site->Url;
        if (all || c->City == city) todo.push_back(*c);
      }
    }
    if (todo.empty()) {
      if (all) return Fail(QStringLiteral("the %1 site lists no city of %2").arg(SiteName(), province), 2);
      return Fail(
          QStringLiteral("unknown city: %1 (not in %2, or not listed by the %3 site)").arg(city, province, SiteName()),
          2);
    }
    const QString area = province + (all ? QStringLiteral("-全部") : QStringLiteral("-") + city);
    int areaid = 0;
    // An entry announced now is made for this walk.
    bool made = false;
    m_his->FOnLoadHis = [&made](std::unique_ptr<THisInfo>) { made = true; };
    try {
      areaid = m_his->AddHis(area, SiteKindNumber(m_kind));
    } catch (const std::exception& e) {
      m_his->FOnLoadHis = nullptr;
      return Fail(QString::fromUtf8(e.what()), 4);
    }
    m_his->FOnLoadHis = nullptr;
    if (areaid <= 0)
      return Fail(QStringLiteral("the history entry %1 could not be stored: %2").arg(area, m_his->LastError()), 4);

    const QString stoppedIn = m_engine->InterruptedCity(m_kind, areaid, todo);
    if (!stoppedIn.isEmpty())
      Status(resume ? QStringLiteral("上次的采集在 [%1] 中断，从该城市继续").arg(stoppedIn)
                    : QStringLiteral("上次的采集在 [%1] 中断；加 --resume 可从该城市继续").arg(stoppedIn));
    WatchInterrupt();
    if (!m_engine->StartWalk(m_kind, areaid, std::move(todo), resume ? TWalkStart::Resume : TWalkStart::FirstCity,
                             made ? TWalkEntry::MadeForTheWalk : TWalkEntry::Kept))
      return Fail(QStringLiteral("the collection could not start"), 5);
    m_loop.exec();
    // Once every worker is done, so a city's last records count for it.
    for (const TCityCounts& c : m_engine->CityCounts())
      if (c.started) Status(QStringLiteral("[%1] ").arg(c.city) + WalkCountsText(c.counts));
    TWalkSummary summary = m_engine->Summary();
    if (m_lastPagesStopped && summary.how == TTaskEnd::Finished) summary.how = TTaskEnd::Stopped;
    Status(area + QStringLiteral("：") + WalkSummaryText(summary));
    if (const QString held = DuplicateHoldersText(summary); !held.isEmpty()) Status(held);
    if (const QString notice = WalkEndNoticeText(summary); !notice.isEmpty()) Status(notice);
    // Interrupted: the shell's convention, 128 + the signal.
    if (const int sig = g_signal.load(); sig != 0) return 128 + sig;
    if (m_walkEnd == TTaskEnd::LayoutChanged) return 8;
    if (summary.counts.failed > 0) return 6;
    if (m_walkEnd == TTaskEnd::Unreachable)
      return Fail(QStringLiteral("the site could not be reached; the collection ended early"), 7);
    if (!summary.counts.Complete()) return Fail(QStringLiteral("有房源或列表页未能采集；再次采集只取回缺少的部分"), 9);
    if (g_outFailed) return Fail(QStringLiteral("记录未能全部写出到标准输出（均已存入数据库）"), 10);
    return 0;
  }

 private:
  TCityHash& Table() { return m_engine->Cities(m_kind); }
  QString SiteName() const { return m_kind == TSiteKind::House ? QStringLiteral("house") : QStringLiteral("used-car"); }

  void WaitForWorkers() {
    if (m_keeper.Count() == 0)
      m_loop.quit();
    else
      QTimer::singleShot(50, this, [this] { WaitForWorkers(); });
  }

  void WatchInterrupt() {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    m_interruptPoll = std::make_unique<QTimer>();
    QObject::connect(m_interruptPoll.get(), &QTimer::timeout, [this] {
      if (g_signal.load() == 0) return;
      m_interruptPoll->stop();
      Interrupted();
    });
    m_interruptPoll->start(50);
#else
    if (::pipe(g_signalPipe) != 0) return;
    m_sigNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_sigNotifier.get(), &QSocketNotifier::activated, [this] {
      char buf[16];
      [[maybe_unused]] auto n = ::read(g_signalPipe[0], buf, sizeof buf);
      Interrupted();
    });
    std::signal(SIGINT, OnSigint);
    std::signal(SIGTERM, OnSigint);
#endif
  }

  void Interrupted() {
    Status(QStringLiteral("正在停止..."));
    if (m_engine->Walking()) {
      m_engine->StopWalk();  // the running city ends and stops its workers; no other starts
    } else if (m_keeper.Count() > 0) {
      // The listing pages were all read, but the last workers' pages had not all come:
      // stopped before the end, not finished.
      m_lastPagesStopped = true;
      m_keeper.StopAndJoinAll();
    }
  }

  TSiteKind m_kind;
  TTaskEnd m_walkEnd = TTaskEnd::Finished;
  int m_saidCity = -1;  // the progress line last printed
  int m_saidPage = 0;
  bool m_saidPaused = false;
  int m_saidRetry = 0;
  bool m_lastPagesStopped = false;  // interrupted while a finished walk's last pages were still coming
  TThreadKeeper m_keeper;
  TQorvConfig m_cfg;
  std::unique_ptr<TCollectionEngine> m_engine;
  std::unique_ptr<TDataManager> m_data;
  std::unique_ptr<THisManager> m_his;
  QEventLoop m_loop;
#ifdef Q_OS_WIN
  std::unique_ptr<QTimer> m_interruptPoll;
#else
  std::unique_ptr<QSocketNotifier> m_sigNotifier;
#endif
};

int ShowConfig(const QString& path) {
  // The document comes as a page does, and is held to the same size.
  QByteArray document;
  if (const QString why = ReadGivenFile(path, THttpClient::kPageMaxBytes, &document); !why.isEmpty())
    return Fail(why, 3);
  const TQorvConfig cfg = LoadQorvConfig();
  // As the program reads it at start, but looking only: the folder's updater stays.
  const TUpDateInfo info =
      ReadServiceConfig(document, ConfigKeyBytes(cfg.configkey), TUpdaterFolder{AppDir()}).value_or(TUpDateInfo{});
  const QJsonObject o{{"isplayer", info.isplayer},
                      {"PlayerUrl", info.PlayerUrl},
                      {"isforce", info.isforce},
                      {"Playercrc", static_cast<qint64>(info.Playercrc)},
                      {"isupdate", info.isupdate},
                      {"UpdateUrl", info.UpdateUrl},
                      {"Updatecrc", static_cast<qint64>(info.Updatecrc)},
                      {"decision", QLatin1String(DecisionName(DecideUpdate(info)))}};
  Out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
  return 0;
}

// verify FILE [--key KEY]: the check the program's own update runs on its downloads.
int VerifySignature(const QStringList& args) {
  QString file, key;
  bool keyGiven = false;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--key") && i + 1 < args.size()) {
      key = args[++i];
      keyGiven = true;
    } else if (file.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
      file = args[i];
    } else {
      return Fail(QStringLiteral("usage: qorv-cli verify FILE [--key KEY]"), 2);
    }
  }
  if (file.isEmpty()) return Fail(QStringLiteral("usage: qorv-cli verify FILE [--key KEY]"), 2);
  if (!keyGiven) key = UpdatePublicKey(AppDir());
  const TSignatureCheck check = VerifyMinisignFile(file, key);
  if (check.Valid()) {
    Out(QStringLiteral("valid"));
    return 0;
  }
  Out(QStringLiteral("not valid: ") + check.why);
  return check.verdict == TSignatureVerdict::FileUnreadable ? 2 : 1;
}

}  // namespace

int RunCommand(const QStringList& args) {
  if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h")) {
    std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
    return args.isEmpty() ? 2 : 0;
  }
  const QString cmd = args[0];
  if (cmd == QLatin1String("parse")) return Parse(args);
  if (cmd == QLatin1String("rules")) return RulesCommand(args);
  if (cmd == QLatin1String("export")) return CliExport(args);
  if (cmd == QLatin1String("config")) {
    if (args.size() != 2) return Fail(QStringLiteral("usage: qorv-cli config FILE"), 2);
    return ShowConfig(args[1]);
  }
  if (cmd == QLatin1String("verify")) return VerifySignature(args);
  // The other commands work on the house site unless "--kind car" says otherwise.
  QStringList rest = args;
  const std::optional<TSiteKind> kind = TakeKind(rest);
  if (!kind && (cmd == QLatin1String("cities") || cmd == QLatin1String("history") || cmd == QLatin1String("collect") ||
                cmd == QLatin1String("records")))
    return Fail(QStringLiteral("--kind wants car or house"), 2);
  if (cmd == QLatin1String("cities")) {
    TCliFrontEnd engine(*kind);
    return engine.Cities();
  }
  if (cmd == QLatin1String("history")) {
    TCliFrontEnd engine(*kind);
    return engine.History();
  }
  if (cmd == QLatin1String("records")) {
    QString area, match;
    for (int i = 1; i < rest.size(); ++i) {
      if (rest[i] == QLatin1String("--area") && i + 1 < rest.size())
        area = rest[++i];
      else if (rest[i] == QLatin1String("--match") && i + 1 < rest.size())
        match = rest[++i];
      else
        return Fail(QStringLiteral("usage: qorv-cli records [--area NAME] [--kind car] [--match TEXT]"), 2);
    }
    TCliFrontEnd engine(*kind);
    return engine.Records(area, match);
  }
  if (cmd == QLatin1String("collect")) {
    QString province, city;
    bool all = false;
    bool refetch = false;
    bool resume = false;
    for (int i = 1; i < rest.size(); ++i) {
      if (rest[i] == QLatin1String("--province") && i + 1 < rest.size())
        province = rest[++i];
      else if (rest[i] == QLatin1String("--city") && i + 1 < rest.size())
        city = rest[++i];
      else if (rest[i] == QLatin1String("--all"))
        all = true;
      else if (rest[i] == QLatin1String("--refetch"))
        refetch = true;
      else if (rest[i] == QLatin1String("--resume"))
        resume = true;
      else
        return Fail(QStringLiteral("unknown argument: %1\n%2").arg(rest[i], QString::fromUtf8(kUsage)), 2);
    }
    if (province.isEmpty() || (city.isEmpty() == !all))
      return Fail(QStringLiteral("collect needs --province NAME and either --city NAME or --all"), 2);
    if (resume && !all) return Fail(QStringLiteral("--resume goes with --all"), 2);
    TCliFrontEnd engine(*kind);
    return engine.Collect(province, city, all, refetch, resume);
  }
  return Fail(QStringLiteral("unknown command: %1 (see --help)").arg(cmd), 2);
}

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
  // The same bytes as on Linux: UTF-8 lines ending in LF, not the C runtime's CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  QCoreApplication app(argc, argv);
  const int code = RunCommand(app.arguments().mid(1));
  // What a command printed is its result: one that could not be written is no success.
  if (code == 0 && g_outFailed) return Fail(QStringLiteral("输出未能全部写出"), 10);
  return code;
}
