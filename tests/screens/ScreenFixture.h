#pragma once

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "area/PubStruct.h"
#include "common/RawDb.h"
#include "common/SampleRecords.h"
#include "collect/BaseThread.h"
#include "engine/CollectionEngine.h"
#include "export/frmformat.h"
#include "records/Kinds.h"
#include "screens/RecordModel.h"
#include "screens/RecordScreen.h"
#include "screens/frmcar.h"
#include "screens/frmhouse.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/Global.h"
#include "support/TextCodec.h"

// A record of either site kind, as the test collector hands it out.
using TScreenRecord = std::variant<TCarInfo, THourseInfo>;

// A collector for screen tests: hands out the records given for its city address one by
// one, as the detail fetchers do, each after a stop check (where a pause holds it) and while
// *hold is true; then ends, or with untilStopped waits for the stop.
class TScreenTestCollector : public TBaseTh {
 public:
  // siteGone: after its records the city ends as if the site could no longer be reached.
  // lost: listings after the records whose detail page never comes. holdEnd: after them
  // the collector waits while *holdEnd is true, past its last stop check (a pause does
  // not hold it there), as one finishing its last page.
  TScreenTestCollector(std::unique_ptr<TCJPara> para, std::vector<TScreenRecord> records, std::atomic<bool>* hold,
                       bool untilStopped, bool siteGone = false, int lost = 0, std::atomic<bool>* holdEnd = nullptr)
      : TBaseTh(std::move(para), nullptr),
        m_records(std::move(records)),
        m_hold(hold),
        m_holdEnd(holdEnd),
        m_untilStopped(untilStopped),
        m_siteGone(siteGone),
        m_lost(lost) {}

 protected:
  void Execute() override {
    NoteCityReached();  // as a listing page that came
    for (const TScreenRecord& info : m_records) {
      while (m_hold && m_hold->load() && !Terminated()) SleepUnlessStopped(5);
      if (StopCheck()) return;
      TCollectedRecord record{objPara->areaid, info, QString()};
      record.task = objPara->task;
      emit RecordReady(record);
    }
    for (int i = 0; i < m_lost && !StopCheck(); ++i) emit ListingLost(objPara->task, QStringLiteral("页面未能取回"));
    while (m_untilStopped && !StopCheck()) SleepUnlessStopped(5);
    while (m_holdEnd && m_holdEnd->load() && !Terminated()) SleepUnlessStopped(5);
    if (m_siteGone) EndOfWalk(TTaskEnd::Unreachable);
  }

 private:
  std::vector<TScreenRecord> m_records;
  std::atomic<bool>* m_hold;
  std::atomic<bool>* m_holdEnd;
  bool m_untilStopped;
  bool m_siteGone;
  int m_lost;
};

inline THourseInfo HouseRecord(const QString& uname, const QString& tel) {
  return SampleHouse(uname, tel, QStringLiteral("南山区科技园南路88号"));
}

// Runs act on the first modal dialog of type T that opens (the test's stand-in for the user).
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ticks] {
    if (++*ticks > 1000) {  // never opened: give up rather than act in a later test
      timer->stop();
      timer->deleteLater();
      return;
    }
    if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dlg);
    }
  });
  timer->start();
}

// The screen of one site kind (Tfmhouse or Tfmcar) with everything real around it: a
// database in a temporary folder, the history manager wired to the screen as the window
// wires it (but processing pending events after every reloaded row, so that a reload can
// be interrupted anywhere), the task control with a test collector for the kind's site,
// the record store, a plug-in without its library (notices become message boxes) and a
// message-box recorder whose question answers the test chooses.
//
// Both sites list 深圳 and 珠海 of 广东's four cities (in another order than the
// catalogue), each at the same addresses; the other kind's site lists 广州 and 深圳 at
// addresses of its own, so a screen that looked at the other site's table would show.
class ScreenFixture : public ::testing::Test {
 protected:
  struct Box {
    QString text;
    QString caption;
    std::uint8_t kind;
  };

  explicit ScreenFixture(TSiteKind siteKind) : kind(siteKind) {}

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dbPath = dir.filePath(QStringLiteral("vx.db"));
    QDir().mkpath(dir.filePath(QStringLiteral("plugin")));
    oldBox = SetMessageBoxHandler([this](const QString& text, const QString& caption, std::uint8_t kind) {
      boxes.push_back({text, caption, kind});
      EXPECT_EQ(caption, QStringLiteral("提示"));
      if (kind != 4) return 0;
      if (answers.empty()) return IDOK;
      const int a = answers.front();
      answers.pop_front();
      return a;
    });

    tc = std::make_unique<TCollectionEngine>();
    catalogue.AddPro(QStringLiteral("广东"), QStringLiteral("44"));
    for (const char* city : {"广州市", "深圳市", "东莞市", "珠海市"})
      catalogue.AddCity(QString::fromUtf8(city), QStringLiteral("44"));
    catalogue.AddPro(QStringLiteral("西藏"), QStringLiteral("54"));
    catalogue.AddCity(QStringLiteral("拉萨市"), QStringLiteral("54"));
    tc->Cities(kind).Add(QStringLiteral("珠海"),
                         TCityInfo{QStringLiteral("珠海"), QStringLiteral("http://zh.example/")});
    tc->Cities(kind).Add(QStringLiteral("深圳"),
                         TCityInfo{QStringLiteral("深圳"), QStringLiteral("http://sz.example/")});
    tc->Cities(OtherKind())
        .Add(QStringLiteral("广州"), TCityInfo{QStringLiteral("广州"), QStringLiteral("http://gz.other/")});
    tc->Cities(OtherKind())
        .Add(QStringLiteral("深圳"), TCityInfo{QStringLiteral("深圳"), QStringLiteral("http://sz.other/")});

    keeper = std::make_unique<TThreadKeeper>();
    dm = std::make_unique<TDataManager>(TDbPath{dbPath});
    his = std::make_unique<THisManager>(dm.get());
    plugin = std::make_unique<TPlugin>(0, dir.filePath(QStringLiteral("plugin")));
    tc->SetPlugin(plugin.get());
    tc->SetStore(his.get());
    tc->SetCollector(kind, [this](std::unique_ptr<TCJPara> p) {
      paras.push_back(*p);
      started.push_back(p->Url);
      progressAtStart.push_back(screen->lblpc->text());
      std::vector<TScreenRecord> records = recordsFor[p->Url];
      const int lost = lostFor[p->Url];
      return new TScreenTestCollector(std::move(p), std::move(records), &hold, untilStopped, siteGone, lost, &holdEnd);
    });
    saveDialog = std::make_unique<QFileDialog>();
    if (kind == TSiteKind::House)
      screen = std::make_unique<Tfmhouse>(nullptr, tc.get(), his.get(), &catalogue, plugin.get(), saveDialog.get());
    else
      screen = std::make_unique<Tfmcar>(nullptr, tc.get(), his.get(), &catalogue, plugin.get(), saveDialog.get());
    Wire();
    screen->show();
  }

  void TearDown() override {
    hold = false;
    holdEnd = false;
    his->FOnLoadHis = nullptr;
    his->FOnLoadHouseList = nullptr;
    his->FOnLoadCarList = nullptr;
    tc.reset();  // stops and joins the collector before the screen and the store go
    screen.reset();
    saveDialog.reset();
    plugin.reset();
    his.reset();
    dm.reset();
    keeper.reset();
    SetMessageBoxHandler(oldBox);
  }

  TSiteKind OtherKind() const { return kind == TSiteKind::House ? TSiteKind::Car : TSiteKind::House; }
  std::uint8_t KindNumber() const { return SiteKindNumber(kind); }
  // The table that keeps the kind's records.
  QByteArray RecordTable() const { return kind == TSiteKind::House ? "tbl_house" : "tbl_car"; }

  // What the main window does with the history manager's new entries.
  void Wire() {
    his->FOnLoadHis = [this](std::unique_ptr<THisInfo> info) {
      if (info->GetType == KindNumber()) screen->AddHisRow(std::move(info));
    };
  }

  // A record of the kind as its site gives it.
  TScreenRecord Record(const QString& uname, const QString& tel) const {
    if (kind == TSiteKind::House) return HouseRecord(uname, tel);
    return SampleCar(uname, tel);
  }
  // Records of the kind, the contacts prefix0, prefix1, ...
  std::vector<TScreenRecord> Records(const QString& prefix, int n,
                                     const QString& telPrefix = QStringLiteral("1380000")) const {
    std::vector<TScreenRecord> out;
    for (int i = 0; i < n; ++i)
      out.push_back(Record(prefix + QString::number(i), telPrefix + QStringLiteral("%1").arg(i, 4, 10, QChar('0'))));
    return out;
  }
  // A record's row as the list shows it (a car's first registration, StartDate, nowhere).
  static QStringList RowOf(int number, const TScreenRecord& record) {
    if (const auto* h = std::get_if<THourseInfo>(&record))
      return {QString::number(number), h->UName, h->Tel, h->hx, h->mj, h->xq, h->lx, h->cx, h->lc, h->dz};
    const TCarInfo& c = std::get<TCarInfo>(record);
    return {QString::number(number), c.UName, c.Tel, c.CarName, c.price, c.safedate, c.checkdate, c.licheng, c.pailang};
  }
  static std::vector<QStringList> RowsOf(const std::vector<TScreenRecord>& records) {
    std::vector<QStringList> out;
    for (std::size_t i = 0; i < records.size(); ++i) out.push_back(RowOf(static_cast<int>(i) + 1, records[i]));
    return out;
  }

  // Stores an entry with records behind the screen's back (as an earlier run of the
  // program left them); returns its ID.
  int StoreEntry(const QString& name, const std::vector<TScreenRecord>& records) {
    auto onHis = std::move(his->FOnLoadHis);
    auto onHouse = std::move(his->FOnLoadHouseList);
    auto onCar = std::move(his->FOnLoadCarList);
    his->FOnLoadHis = nullptr;
    his->FOnLoadHouseList = nullptr;
    his->FOnLoadCarList = nullptr;
    const int id = his->AddHis(name, KindNumber());
    for (TScreenRecord record : records) {
      const TStoreResult stored = std::visit(
          [this, id](auto& r) {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, THourseInfo>)
              return his->AddHouseList(r, id);
            else
              return his->AddCarList(r, id);
          },
          record);
      EXPECT_EQ(stored, TStoreResult::Stored);
    }
    his->FOnLoadHis = std::move(onHis);
    his->FOnLoadHouseList = std::move(onHouse);
    his->FOnLoadCarList = std::move(onCar);
    return id;
  }
  // The same with n records of the contacts prefix0, prefix1, ...
  int StoreEntry(const QString& name, int n, const QString& prefix) {
    return StoreEntry(name, Records(prefix, n, QStringLiteral("1390000")));
  }

  // Stores n records under entry id in one statement, as a large earlier run left them:
  // contact u1, u2, ..., the last column z1, z2, ...
  int StoreBulk(int id, int n) {
    const QByteArray insert =
        kind == TSiteKind::House
            ? "insert into tbl_house (hid,HName,UName,Tel,hx,mj,xq,lx,cx,lc,dz) select %1,'t'||i,'u'||i,'1'||i,"
              "'hx','mj','xq','lx','cx','lc','z'||i from n;"
            : "insert into tbl_car (hid,CarName,UName,Tel,price,safedate,checkdate,StartDate,licheng,pailang) "
              "select %1,'t'||i,'u'||i,'1'||i,'p','s','c','d','l','z'||i from n;";
    const int rc =
        DbExec("begin; with recursive n(i) as (select 1 union all select i+1 from n where i<" + QByteArray::number(n) +
               ") " + QByteArray(insert).replace("%1", QByteArray::number(id)) + "commit;");
    // Records the program did not store itself: their find index is built as for an
    // older database.
    QString error;
    EXPECT_TRUE(his->Index().Build(kind, {}, &error)) << error.toStdString();
    return rc;
  }

  void ChooseProvince(const QString& name) {
    screen->RefAddr();
    const int i = screen->cbopro->findText(name);
    ASSERT_GT(i, 0);
    screen->cbopro->setCurrentIndex(i);  // the change handler fills the city chooser
  }
  void ChooseCity(const QString& name) {
    const int i = screen->cbocity->findText(name);
    ASSERT_GE(i, 0);
    screen->cbocity->setCurrentIndex(i);
  }
  void Choose(const QString& province, const QString& city) {
    ChooseProvince(province);
    ChooseCity(city);
  }

  // The records the two listed cities of 广东 give: 深0, 深1, ... in 深圳, 珠0, ... in 珠海.
  void GiveRecords(int shenzhen, int zhuhai) {
    recordsFor[QStringLiteral("http://sz.example/")] = Records(QStringLiteral("深"), shenzhen);
    recordsFor[QStringLiteral("http://zh.example/")] = Records(QStringLiteral("珠"), zhuhai);
  }
  // Starts a walk over every listed city of 广东.
  void StartAllCities() {
    ChooseProvince(QStringLiteral("广东"));
    screen->btnstartClick();
  }

  bool Idle(int ms = 10000) {
    return QTest::qWaitFor([this] { return tc->objGet == nullptr && TRecordScreen::Tag(screen->btnstart) == 0; }, ms);
  }

  QStringList HisCaptions() const {
    QStringList out;
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) out << screen->listhis->topLevelItem(i)->text(0);
    return out;
  }
  QTreeWidgetItem* HisRow(int id) const {
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = screen->listhis->topLevelItem(i);
      if (TRecordScreen::HisInfoOf(row)->ID == id) return row;
    }
    return nullptr;
  }
  // A click on the history row of entry id, as the user makes it.
  void ClickHis(int id) {
    QTreeWidgetItem* row = HisRow(id);
    ASSERT_NE(row, nullptr);
    const QRect r = screen->listhis->visualItemRect(row);
    QTest::mouseClick(screen->listhis->viewport(), Qt::LeftButton, {}, r.center());
  }

  // Column c of every shown row.
  QStringList Column(int c) const {
    QStringList out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out << screen->model->Cell(r, c);
    return out;
  }
  // Every shown row, each as its cells (the running number and the record's; not the marks).
  std::vector<QStringList> Rows() const {
    std::vector<QStringList> out;
    for (int r = 0; r < screen->model->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c <= static_cast<int>(screen->model->Fields().size()); ++c) cells << screen->model->Cell(r, c);
      out.push_back(cells);
    }
    return out;
  }
  std::vector<int> ShownIDs() const {
    std::vector<int> out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out.push_back(screen->model->RecordID(r));
    return out;
  }

  // A second connection to the database, as another program would open it.
  std::int64_t DbInt(const QByteArray& sql) const { return RawDb(dbPath).Int(sql); }
  int DbExec(const QByteArray& sql) const { return RawDb(dbPath).Exec(sql); }
  // The first column of every row as text (the database keeps its text in GBK).
  QStringList Db(const QByteArray& sql) const {
    QStringList out;
    for (const RawDb::TRow& row : RawDb(dbPath, SQLITE_OPEN_READONLY).Rows(sql))
      out << TTextCodec::Gbk().Decode(row.value(0));
    return out;
  }
  // The IDs of the records stored under entry hid, in order.
  std::vector<int> DbIDs(int hid) const {
    std::vector<int> out;
    for (const QString& s :
         Db("select ID from " + RecordTable() + " where hid=" + QByteArray::number(hid) + " order by ID"))
      out.push_back(s.toInt());
    return out;
  }

  // Exports the shown list as a text file the way the user does: a text file in the
  // format question, the offered name saved into the test's folder. Returns the name the
  // save dialog offered and the file's lines.
  QStringList ExportAsText(const QString& fileName, QString* offered) {
    WhenModal<Tfmformat>([](Tfmformat* dlg) {
      dlg->RadioButton2->setChecked(true);  // a text file
      dlg->accept();
    });
    WhenModal<QFileDialog>([this, offered](QFileDialog* dlg) {
      *offered = dlg->selectedFiles().value(0);
      dlg->setDirectory(dir.path());         // the offered name, in the test's folder
      static_cast<QDialog*>(dlg)->accept();  // the save button
    });
    screen->btnexportClick();
    // The file is written in the background: the window is free again at once.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !screen->ExportRunning(); }, 20000));
    QFile out(dir.filePath(fileName));
    if (!out.open(QIODevice::ReadOnly)) return {};
    const QString text = TTextCodec::Gbk().Decode(out.readAll());
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }

  std::vector<Box> Questions() const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.kind == 4) out.push_back(b);
    return out;
  }
  // Every box but the questions: notices (kind 1) and errors (kind 3).
  std::vector<Box> Notices() const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.kind != 4) out.push_back(b);
    return out;
  }

  const TSiteKind kind;
  QTemporaryDir dir;
  QString dbPath;
  std::vector<Box> boxes;
  std::deque<int> answers;  // answers to the coming questions; IDOK when none is left
  TMessageBoxHandler oldBox;

  std::map<QString, std::vector<TScreenRecord>> recordsFor;  // by city address
  std::map<QString, int> lostFor;                            // listings lost, by city address
  std::atomic<bool> hold{false};
  std::atomic<bool> holdEnd{false};  // collectors wait past their last stop check while set
  bool untilStopped = false;
  bool siteGone = false;                 // every city ends as unreachable
  std::vector<TCJPara> paras;            // the parameters of every task started, in order
  std::vector<QString> started;          // their city addresses
  std::vector<QString> progressAtStart;  // lblpc as each task started

  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  TProCity catalogue;  // the provinces and cities the choosers offer
  std::unique_ptr<TPlugin> plugin;
  std::unique_ptr<TCollectionEngine> tc;
  std::unique_ptr<QFileDialog> saveDialog;
  std::unique_ptr<TRecordScreen> screen;
};

// The lead columns a text export writes after the fields, and their cells for a record
// without a mark whose number no other listing carries (an empty value is a space).
inline const QString kLeadCaptions = QStringLiteral(",状态,下次联系,备注,疑似中介");
inline const QString kNewLeadCells = QStringLiteral(",未联系, , , ");

// The fixture for the cases of one kind's screen only.
class HouseScreenTest : public ScreenFixture {
 protected:
  HouseScreenTest() : ScreenFixture(TSiteKind::House) {}
};

class CarScreenTest : public ScreenFixture {
 protected:
  CarScreenTest() : ScreenFixture(TSiteKind::Car) {}
};

// The fixture for the cases every kind's screen runs alike: each runs once per kind.
class ScreenTest : public ScreenFixture, public ::testing::WithParamInterface<TSiteKind> {
 protected:
  ScreenTest() : ScreenFixture(GetParam()) {}
};

inline std::string SiteKindName(const ::testing::TestParamInfo<TSiteKind>& info) {
  return info.param == TSiteKind::House ? "House" : "Car";
}
