// qorv-cli: the collection engine without a window. It lives in the program folder next
// to qorv and uses the same qorv.cfg, data/ and database.

#include <QCoreApplication>
#include <QDate>
#include <QSaveFile>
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
#include "net/HttpClient.h"
#include "net/RegExp.h"
#include "collect/SiteRules.h"
#include "engine/CollectionEngine.h"
#include "engine/ProgressText.h"
#include "engine/RulesLearning.h"
#include "store/CollectionMemory.h"
#include "support/FileCommit.h"
#include "store/DataManager.h"
#include "store/SQLiteTable.h"
#include "store/RecordReader.h"
#include "store/hismanager.h"
#include "records/RecordFields.h"
#include "records/RecordJson.h"
#include "support/ProgramEnd.h"
#include "support/Global.h"
#include "support/PlainFile.h"
#include "support/ProgramFiles.h"
#include "update/Minisign.h"
#include "update/ServiceConfig.h"

namespace {

const char* kUsage =
    "用法：qorv-cli 命令 [参数]\n"
    "\n"
    "  parse house URL FILE [--rules RULES]\n"
    "                             把 FILE 当作地址为 URL 的房源详情页读取，以 JSON 输出其记录；\n"
    "                             用当前使用的规则，或用规则文件 RULES\n"
    "  parse car URL FILE [--rules RULES]\n"
    "                             同上，读取二手车详情页\n"
    "  rules list                 当前使用的规则：类别、名称、版本及来源\n"
    "  rules check FILE           检查规则文件：输出“有效”（退出码 0），或“文件:行”及错误所在\n"
    "                             （退出码 1）；FILE 无法读取时退出码 2\n"
    "  rules learn [--kind car] [--pages N] [--list-pages 地址1,地址2] --out FILE\n"
    "                             网站改版后，从已存房源重新取回的详情页（最新的 N 个，默认 5）\n"
    "                             学得新规则，写入 FILE（不会自动启用）；每个字段输出一行。\n"
    "                             退出码：0 全部学得；1 有字段（或列表页）未能学得；\n"
    "                             3 没有已存的房源或一个页面也未能取回\n"
    "  cities [--kind car]        读取房源（或二手车）网站的城市列表；每行一个城市：\n"
    "                             名称<TAB>地址\n"
    "  collect --province 省份 (--city 城市 | --all) [--kind car] [--refetch] [--resume]\n"
    "                             采集一个城市，或该省网站列出的全部城市，与“采集房主信息”\n"
    "                             界面相同（或采集二手车网站）。每条入库记录在标准输出上占一行\n"
    "                             JSON；进度与汇总写到标准错误。Ctrl-C 可安全停止：先输出汇总，\n"
    "                             退出码 130。以前采集过的房源会跳过（“已采集过”），除非给出\n"
    "                             --refetch 或 qorv.cfg 中 skipseen=0；与 --all 同用时，--resume\n"
    "                             从该省上次采集中断的城市继续\n"
    "  history [--kind car]       已保存的房源（或二手车）搜索及其记录数\n"
    "  records [--area 名称] [--kind car] [--match 文字] [--state 状态] [--no-agents]\n"
    "                             以 collect 的 JSON 键名逐行输出一个已保存搜索（不给 --area 时为全部\n"
    "                             搜索）的记录；给出 --match 时只输出联系人、电话、小区、地址或标题\n"
    "                             含有该文字的记录；--state 只输出该状态（未联系、已联系、有意向、\n"
    "                             无意向、号码无效）或今日待联系（下次联系在今天或更早，按日期）的\n"
    "                             记录；--no-agents 不输出疑似中介\n"
    "  export --area 名称 [--kind car] --format xls|xlsx|txt --out 文件\n"
    "                             按界面导出的格式写出一个已保存搜索的记录\n"
    "  config FILE                用 qorv.cfg 中的密钥解密 FILE（保存下来的服务配置文档），\n"
    "                             按程序启动时的方式读取，以 JSON 输出其公告内容及结论；\n"
    "                             不下载、不删除、不结束任何程序\n"
    "  verify FILE [--key KEY]    用 KEY（minisign 公钥的 base64 行）或 qorv.cfg 的更新公钥\n"
    "                             （updatekey，否则为内置公钥）核对 FILE 与其签名 FILE.minisig；\n"
    "                             输出“有效”（退出码 0）或无效的原因（退出码 1）；FILE 无法读取时\n"
    "                             退出码 2\n"
    "  --help                     显示本说明\n"
    "\n"
    "网站地址取自程序文件夹中的 qorv.cfg；记录存入 data/vx.db。\n"
    "collect 输出的 JSON 键名与数据库字段名相同（HName、UName、Tel、hx、mj、xq、lx、cx、lc、dz、ID），\n"
    "含义见 README。\n";

// stdout carries what a command produces (records as JSON lines, lists); stderr carries
// progress, status and the summary, so a pipe of records stays clean.
// Whether a line of stdout could not be written (a full disk, a closed pipe): the records
// are in the database all the same, but the command must not report success.
bool g_outFailed = false;

// Lines (UTF-8, each with its end) onto standard output at once.
void OutLines(const QByteArray& lines) {
  if (std::fwrite(lines.constData(), 1, lines.size(), stdout) != static_cast<size_t>(lines.size()) ||
      std::fflush(stdout) != 0)
    g_outFailed = true;
}

void Out(const QString& line) { OutLines(line.toUtf8() + '\n'); }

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

// Why a read of the database failed, as the user is told: a database another program
// kept locked is named as such.
QString ReadFailureText(const std::exception& e) {
  const auto* data = dynamic_cast<const TDataError*>(&e);
  return data && data->DatabaseBusy() ? DatabaseBusyText() : QString::fromUtf8(e.what());
}

// A record's fields under the JSON keys of the kind's field table.
QString Json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Reads a file named on the command line into bytes: a plain file of at most limit bytes
// (a page's largest size). Empty when it was read; otherwise why not.
QString ReadGivenFile(const QString& file, qint64 limit, QByteArray* bytes) {
  const TPlainFileRead read = ReadPlainFile(file, limit);
  if (read.fault == TPlainFileFault::TooLarge) return read.Why() + QStringLiteral("（网页最多允许的大小）");
  if (!read.Ok()) return read.Why();
  *bytes = read.bytes;
  return {};
}

// The rules of the program folder, as the window reads them at start; a refused file is
// said once on stderr (the built-in copy is used instead).
TProgramRules ProgramRules() {
  TProgramRules rules = LoadProgramRules(AppDir(), UpdatePublicKey(LoadQorvConfig().updatekey));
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
    return Fail(QStringLiteral("无法读取该页面：%1").arg(QString::fromUtf8(e.what())), 2);
  }
  QJsonObject o = RecordJsonObject(record);
  o.insert(QStringLiteral("deliver"), JudgeRecord(rules, record) == TListingVerdict::Keep);
  Out(Json(o));
  return 0;
}

// parse house|car URL FILE [--rules RULES]
int Parse(QStringList args) {
  const QString usage = QStringLiteral("用法：qorv-cli parse house|car URL FILE [--rules RULES]");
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
    if (load.rules->kind != kind) return Fail(QStringLiteral("%1 是另一类网站的规则").arg(rulesFile), 1);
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
      const QString source = r->origin == TRulesOrigin::BuiltIn ? QStringLiteral("内置")
                             : r->fromMaker                     ? QStringLiteral("文件 ") + r->file
                                            : QStringLiteral("文件 ") + r->file + QStringLiteral("（非官方）");
      Out(QStringLiteral("%1\t%2\t%3\t%4")
              .arg(kind == TSiteKind::House ? QStringLiteral("house") : QStringLiteral("car"), r->name, r->version,
                   source));
    }
    return 0;
  }
  if (args.size() == 3 && args[1] == QLatin1String("check")) {
    const TRulesLoad load = LoadSiteRulesFile(args[2]);
    if (load.rules) {
      Out(QStringLiteral("有效"));
      return 0;
    }
    Out(load.error->Text());
    // A file that could not be read has no line at fault.
    return load.error->line == 0 ? 2 : 1;
  }
  return Fail(QStringLiteral("用法：qorv-cli rules list | rules check FILE"), 2);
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
    // The detail pace of the program folder, kept with the window and other runs.
    m_engine->Gate().ShareThroughFile(DetailPaceFile(AppDir()));
    m_engine->SetSiteGoneAfterMs(m_cfg.siteGoneSeconds * 1000);
    const TProgramRules rules = ProgramRules();
    for (const TSiteKind k : {TSiteKind::House, TSiteKind::Car}) m_engine->SetRules(k, rules.Of(k));
    m_engine->SetLayoutFailureLimit(m_cfg.layoutFailures);
    m_engine->UseSites(m_cfg.house, m_cfg.car);
    m_engine->SetSkipSeen(m_cfg.skipseen);
    m_engine->Gate().SetIntervalMs(m_cfg.detailIntervalMs);
    QObject::connect(m_engine.get(), &TCollectionEngine::CityListRead, this, [this] { m_loop.quit(); });
    QObject::connect(m_engine.get(), &TCollectionEngine::CityStarted, this,
                     [](TSiteKind, int, int, const QString& city) {
                       Status(QStringLiteral("正在采集 [%1] 地区数据...").arg(city));
                     });
    // One progress line per listing page (the window shows the same words), and one as
    // a listing page fails and as the site answers again.
    QObject::connect(m_engine.get(), &TCollectionEngine::ProgressChanged, this, [this](const TWalkProgress& p) {
      if (!m_engine->Walking()) return;
      const QString trouble = SiteTroubleText(p.siteTrouble, p.fetchRetry);
      if (trouble.isEmpty() && p.listingPage == 0 && m_saidTrouble.isEmpty()) return;
      if (p.cityIndex == m_saidCity && p.listingPage == m_saidPage && p.paused == m_saidPaused &&
          trouble == m_saidTrouble)
        return;
      m_saidCity = p.cityIndex;
      m_saidPage = p.listingPage;
      m_saidPaused = p.paused;
      m_saidTrouble = trouble;
      Status(WalkProgressText(p));
    });
    // Said as the walk reads its city list too.
    QObject::connect(m_engine.get(), &TCollectionEngine::CityListRetrying, this,
                     [](TSiteKind, TSiteTrouble trouble, int attempt) { Status(SiteTroubleText(trouble, attempt)); });
    // Said once the last listing has been read and stored: the counts are final.
    QObject::connect(m_engine.get(), &TCollectionEngine::WalkEnded, this, [this](TSiteKind, TTaskEnd how) {
      m_walkEnd = how;
      m_loop.quit();
    });
    QObject::connect(m_engine.get(), &TCollectionEngine::RecordStored, this, [this](const TCollectedRecord& r) {
      // The keys records prints: a record just stored has no mark yet; its number may be
      // an agent's already.
      const int id = std::visit([](const auto& info) { return info.ID; }, r.value);
      TLeadJson lead{LeadStateText(TLeadState::NotContacted), {}, {}, false};
      try {
        const auto listings = TRecordReader(m_data.get(), r.Kind()).Listings({id});
        lead.agent = listings.count(id) > 0 && listings.at(id) >= m_cfg.agentListings;
      } catch (const std::exception&) {
      }
      QByteArray line;
      AppendRecordJsonLine(line, r.value, id, lead);
      OutLines(line + '\n');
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
                     [](const QString& why) { Fail(QStringLiteral("有记录未能入库：%1").arg(why), 0); });
  }
  ~TCliFrontEnd() override {
    // Workers first, then what they use.
    m_engine.reset();
    m_keeper.StopAndJoinAll();
  }

  // Opens the database; false (with a message) when it cannot be opened. A command that
  // only reads is one operation: it waits for another program's lock the busy time in
  // all. A collection runs for long and waits for each record's store on its own.
  bool OpenStore(TBusyWaits waits) {
    try {
      m_data = std::make_unique<TDataManager>(QStringLiteral("vx.db"), 0, waits);
    } catch (const std::exception& e) {
      Fail(QStringLiteral("无法打开数据库：") + QString::fromUtf8(e.what()), 4);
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

  // records [--area NAME] [--match TEXT] [--state STATE] [--no-agents]: stored records as
  // JSON lines with their marks, read a page at a time; --match finds them as the
  // window's find box does, --state and --no-agents narrow them as the list's filters do.
  int Records(const QString& area, const QString& match, TMarkFilter filter, bool noAgents) {
    if (!OpenStore(TBusyWaits::WholeConnection)) return 4;
    try {
      // A look at the index that fails throws: only an index known to be missing is built.
      if (m_his->Index().State(m_kind) == TIndexState::NotBuilt) {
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
        if (hid == 0) return Fail(QStringLiteral("没有名为 %1 的搜索（见 qorv-cli history）").arg(area), 2);
      }
      TRecordReader reader(m_data.get(), m_kind);
      const int agentListings = LoadQorvConfig().agentListings;
      // A page of records goes out in one write, in the order of ids.
      QByteArray lines;
      const auto print = [&](const std::vector<int>& ids) {
        lines.clear();
        const auto records = reader.Records(ids);
        const auto marks = reader.Marks(ids);
        const auto listings = reader.Listings(ids);
        for (const int id : ids) {
          const auto r = records.find(id);
          if (r == records.end()) continue;
          const auto m = marks.find(id);
          const TRecordMark mark = m == marks.end() ? TRecordMark{} : m->second;
          const auto l = listings.find(id);
          const TLeadJson lead{LeadStateText(mark.state), mark.note,
                               mark.nextContact.isValid() ? mark.nextContact.toString(Qt::ISODate) : QString(),
                               l != listings.end() && l->second >= agentListings};
          AppendRecordJsonLine(lines, r->second.value, id, lead);
          lines += '\n';
        }
        OutLines(lines);
      };
      constexpr int kPage = 1000;
      if (!match.isEmpty() || filter != TMarkFilter::All || noAgents) {
        std::vector<int> found = match.isEmpty() ? reader.AllIds(hid) : m_his->Index().Find(m_kind, hid, match);
        if (noAgents) {
          const std::vector<int> agents = reader.AgentIds(hid, agentListings);
          std::erase_if(found, [&](int id) { return std::binary_search(agents.begin(), agents.end(), id); });
        }
        found = reader.Filtered(std::move(found), hid, filter, QDate::currentDate());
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
      return Fail(ReadFailureText(e), 4);
    }
    return 0;
  }

  int History() {
    if (!OpenStore(TBusyWaits::WholeConnection)) return 4;
    m_his->FOnLoadHis = [](std::unique_ptr<THisInfo> h) {
      Out(QStringLiteral("%1\t%2\t%3").arg(h->ID).arg(h->CityName).arg(h->Count));
    };
    try {
      m_his->LoadHis(SiteKindNumber(m_kind));
    } catch (const std::exception& e) {
      return Fail(QStringLiteral("无法读取数据库：") + ReadFailureText(e), 4);
    }
    return 0;
  }

  // Learns the kind's rules from its stored listings and writes them to out (not put in use).
  int Learn(int pages, const QStringList& listPages, const QString& out) {
    if (!OpenStore(TBusyWaits::WholeConnection)) return 4;
    if (IsProgramOwnFile(out, m_data->FileName(), AppDir()))
      return Fail(QStringLiteral("不能把学得的规则写到程序自身的文件：%1。学得的规则先看过、试过，再由你复制到 "
                                 "data/rules/ 才会启用；请另选一个文件名。")
                      .arg(out),
                  2);
    TLearnInput input;
    input.rules = m_engine->Rules(m_kind);
    input.addresses = m_engine->Addresses(m_kind);
    input.listPages = listPages;
    input.learntOn = QDate::currentDate().toString(Qt::ISODate);
    try {
      input.stored = NewestStoredListings(*m_data, m_kind, pages);
      TCollectionMemory memory(m_data.get());
      input.seenUrls = RememberedNearNewest(memory, input);
    } catch (const std::exception& e) {
      return Fail(QStringLiteral("无法读取数据库：") + ReadFailureText(e), 4);
    }
    if (input.stored.empty()) return Fail(QStringLiteral("数据库中没有记得详情页地址的已存房源，无从学习"), 3);
    TRulesLearnJob job(m_engine->Gate());
    TLearnOutcome outcome;
    QObject::connect(&job, &TRulesLearnJob::Progress, this, [](const QString& t) { Status(t); });
    QObject::connect(&job, &TRulesLearnJob::Finished, this, [&](const TLearnOutcome& o) {
      outcome = o;
      m_loop.quit();
    });
    m_onInterrupt = [&job] { job.Stop(); };
    WatchInterrupt();
    if (!job.Start(input)) return Fail(QStringLiteral("程序正在关闭"), 130);
    m_loop.exec();
    if (outcome.end == TLearnEnd::Stopped) return Fail(QStringLiteral("已停止"), 130);
    if (outcome.end == TLearnEnd::NothingFetched) {
      for (const QString& l : outcome.walkNotes) Status(l);
      return Fail(QStringLiteral("已存房源的页面一个也未能取回，无从学习"), 3);
    }
    QSaveFile file(out);
    QString why;
    if (!file.open(QIODevice::WriteOnly) || !WriteAll(file, outcome.text) || !CommitSaveFile(file, &why))
      return Fail(QStringLiteral("无法写入 %1：%2").arg(out, why.isEmpty() ? file.errorString() : why), 5);
    for (const QString& l : outcome.Lines()) Out(l);
    Status(QStringLiteral(
               "学得的规则已写入 %1（取回 %2 个页面）。它不会自动启用：检查后复制到 data/rules/%3.toml 即可使用。")
               .arg(out)
               .arg(outcome.fetched)
               .arg(m_kind == TSiteKind::Car ? QStringLiteral("car") : QStringLiteral("house")));
    return outcome.end == TLearnEnd::Complete ? 0 : 1;
  }

  // refetch: listings collected before are fetched again; resume: an --all walk goes on
  // with the city its last walk stopped in.
  int Collect(const QString& province, const QString& city, bool all, bool refetch = false, bool resume = false) {
    if (refetch) m_engine->SetSkipSeen(false);
    if (!OpenStore(TBusyWaits::PerOperation)) return 4;
    TProCity catalogue;
    LoadAreaCatalogue(catalogue, AppDir() + QStringLiteral("data/"));
    TProInfo* pro = nullptr;
    for (int i = 0; i < catalogue.SLPro.Count() && !pro; ++i)
      if (catalogue.SLPro.Object(i)->Porname == province) pro = catalogue.SLPro.Object(i);
    if (!pro) return Fail(QStringLiteral("未知省份：%1").arg(province), 2);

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
      if (all) return Fail(QStringLiteral("%1网站没有列出 %2 的任何城市").arg(SiteName(), province), 2);
      return Fail(QStringLiteral("未知城市：%1（不属于 %2，或%3网站没有列出）").arg(city, province, SiteName()), 2);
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
      return Fail(QStringLiteral("无法写入数据库：") + QString::fromUtf8(e.what()), 4);
    }
    m_his->FOnLoadHis = nullptr;
    if (areaid <= 0) return Fail(QStringLiteral("搜索历史 %1 未能保存：%2").arg(area, m_his->LastError()), 4);

    const QString stoppedIn = m_engine->InterruptedCity(m_kind, areaid, todo);
    if (!stoppedIn.isEmpty())
      Status(resume ? QStringLiteral("上次的采集在 [%1] 中断，从该城市继续").arg(stoppedIn)
                    : QStringLiteral("上次的采集在 [%1] 中断；加 --resume 可从该城市继续").arg(stoppedIn));
    WatchInterrupt();
    if (!m_engine->StartWalk(m_kind, areaid, std::move(todo), resume ? TWalkStart::Resume : TWalkStart::FirstCity,
                             made ? TWalkEntry::MadeForTheWalk : TWalkEntry::Kept))
      return Fail(QStringLiteral("采集未能开始"), 5);
    m_loop.exec();
    for (const TCityCounts& c : m_engine->CityCounts())
      if (c.started) Status(QStringLiteral("[%1] ").arg(c.city) + WalkCountsText(c.counts));
    const TWalkSummary summary = m_engine->Summary();
    Status(area + QStringLiteral("：") + WalkSummaryText(summary));
    if (const QString held = DuplicateHoldersText(summary); !held.isEmpty()) Status(held);
    if (const QString notice = WalkEndNoticeText(summary); !notice.isEmpty()) Status(notice);
    // Interrupted: the shell's convention, 128 + the signal.
    if (const int sig = g_signal.load(); sig != 0) return 128 + sig;
    if (m_walkEnd == TTaskEnd::LayoutChanged) return 8;
    if (summary.counts.failed > 0) return 6;
    if (m_walkEnd == TTaskEnd::Unreachable) return Fail(QStringLiteral("无法连接网站，采集提前结束"), 7);
    if (!summary.counts.Complete()) return Fail(QStringLiteral("有房源或列表页未能采集；再次采集只取回缺少的部分"), 9);
    if (g_outFailed) return Fail(QStringLiteral("记录未能全部写出到标准输出（均已存入数据库）"), 10);
    return 0;
  }

 private:
  TCityHash& Table() { return m_engine->Cities(m_kind); }
  QString SiteName() const { return m_kind == TSiteKind::House ? QStringLiteral("房源") : QStringLiteral("二手车"); }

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
    if (m_onInterrupt) {
      m_onInterrupt();
      return;
    }
    // The running city (or the reading of the last listings) stops; no other city starts.
    m_engine->StopWalk();
  }

  TSiteKind m_kind;
  std::function<void()> m_onInterrupt;  // what a Ctrl-C stops, when not a walk
  TTaskEnd m_walkEnd = TTaskEnd::Finished;
  int m_saidCity = -1;  // the progress line last printed
  int m_saidPage = 0;
  bool m_saidPaused = false;
  QString m_saidTrouble;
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
      return Fail(QStringLiteral("未知参数：%1\n用法：qorv-cli verify FILE [--key KEY]").arg(args[i]), 2);
    }
  }
  if (file.isEmpty()) return Fail(QStringLiteral("用法：qorv-cli verify FILE [--key KEY]"), 2);
  if (!keyGiven) key = UpdatePublicKey(LoadQorvConfig().updatekey);
  const TSignatureCheck check = VerifyMinisignFile(file, key);
  if (check.Valid()) {
    Out(QStringLiteral("有效"));
    return 0;
  }
  Out(QStringLiteral("无效：") + check.why);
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
  if (cmd == QLatin1String("rules") && args.value(1) != QLatin1String("learn")) return RulesCommand(args);
  if (cmd == QLatin1String("export")) return CliExport(args);
  if (cmd == QLatin1String("config")) {
    if (args.size() != 2) return Fail(QStringLiteral("用法：qorv-cli config FILE"), 2);
    return ShowConfig(args[1]);
  }
  if (cmd == QLatin1String("verify")) return VerifySignature(args);
  // The other commands work on the house site unless "--kind car" says otherwise.
  QStringList rest = args;
  const std::optional<TSiteKind> kind = TakeKind(rest);
  if (!kind && (cmd == QLatin1String("cities") || cmd == QLatin1String("rules") || cmd == QLatin1String("history") ||
                cmd == QLatin1String("collect") || cmd == QLatin1String("records")))
    return Fail(QStringLiteral("--kind 只能是 car 或 house"), 2);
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
    TMarkFilter filter = TMarkFilter::All;
    bool noAgents = false;
    const QString usage =
        QStringLiteral("用法：qorv-cli records [--area 名称] [--kind car] [--match 文字] [--state 状态] [--no-agents]");
    for (int i = 1; i < rest.size(); ++i) {
      if (rest[i] == QLatin1String("--area") && i + 1 < rest.size()) {
        area = rest[++i];
      } else if (rest[i] == QLatin1String("--match") && i + 1 < rest.size()) {
        match = rest[++i];
      } else if (rest[i] == QLatin1String("--state") && i + 1 < rest.size()) {
        const auto f = MarkFilterOfText(rest[++i]);
        if (!f || *f == TMarkFilter::All)
          return Fail(QStringLiteral("--state 只能是 未联系、已联系、有意向、无意向、号码无效 或 今日待联系"), 2);
        filter = *f;
      } else if (rest[i] == QLatin1String("--no-agents")) {
        noAgents = true;
      } else {
        const bool wantsValue = rest[i] == QLatin1String("--area") || rest[i] == QLatin1String("--match") ||
                                rest[i] == QLatin1String("--state");
        return Fail((wantsValue ? QStringLiteral("%1 后面缺少值") : QStringLiteral("未知参数：%1")).arg(rest[i]) +
                        QLatin1Char('\n') + usage,
                    2);
      }
    }
    TCliFrontEnd engine(*kind);
    return engine.Records(area, match, filter, noAgents);
  }
  if (cmd == QLatin1String("rules") && rest.value(1) == QLatin1String("learn")) {
    const QString usage =
        QStringLiteral("用法：qorv-cli rules learn [--kind car] [--pages N] [--list-pages 地址1,地址2] --out FILE");
    int pages = 5;
    QStringList listPages;
    QString out;
    for (int i = 2; i < rest.size(); ++i) {
      bool ok = true;
      if (rest[i] == QLatin1String("--pages") && i + 1 < rest.size())
        pages = rest[++i].toInt(&ok);
      else if (rest[i] == QLatin1String("--list-pages") && i + 1 < rest.size())
        listPages = rest[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
      else if (rest[i] == QLatin1String("--out") && i + 1 < rest.size())
        out = rest[++i];
      else
        return Fail(QStringLiteral("未知参数：%1\n%2").arg(rest[i], usage), 2);
      if (!ok || pages < 1 || pages > 50) return Fail(QStringLiteral("--pages 须为 1 到 50 之间的整数"), 2);
    }
    if (out.isEmpty()) return Fail(usage, 2);
    if (!listPages.isEmpty() && listPages.size() != 2)
      return Fail(QStringLiteral("--list-pages 须给出两个地址：列表页第 1 页和第 2 页，以逗号隔开"), 2);
    TCliFrontEnd engine(*kind);
    return engine.Learn(pages, listPages, out);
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
        return Fail(QStringLiteral("未知参数：%1\n%2").arg(rest[i], QString::fromUtf8(kUsage)), 2);
    }
    if (province.isEmpty() || (city.isEmpty() == !all))
      return Fail(QStringLiteral("collect 需要 --province 省份，以及 --city 城市 或 --all 之一"), 2);
    if (resume && !all) return Fail(QStringLiteral("--resume 只能与 --all 同用"), 2);
    TCliFrontEnd engine(*kind);
    return engine.Collect(province, city, all, refetch, resume);
  }
  return Fail(QStringLiteral("未知命令：%1（见 --help）").arg(cmd), 2);
}

namespace {

int Run(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) { return EndProgram(Run(argc, argv)); }
