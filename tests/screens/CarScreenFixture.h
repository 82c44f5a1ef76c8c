#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "area/PubStruct.h"
#include "collect/BaseThread.h"
#include "records/CarInfo.h"
#include "collect/GetAnjuKe.h"
#include "engine/CollectionEngine.h"
#include "screens/RecordModel.h"
#include "screens/frmcar.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/EventPacer.h"
#include "support/Global.h"

// A used-car collector for screen tests: hands out the records given for its city address
// one by one, as page workers do (wParam 1), each after a stop check (where a pause
// holds it) and while *hold is false; then ends, or with untilStopped waits for the stop.
class TCarTestCollector : public TBaseTh {
 public:
  TCarTestCollector(std::unique_ptr<TCJPara> para, std::vector<TCarInfo> records, std::atomic<bool>* hold,
                    bool untilStopped)
      : TBaseTh(std::move(para), nullptr), m_records(std::move(records)), m_hold(hold), m_untilStopped(untilStopped) {}

 protected:
  void Execute() override {
    for (TCarInfo& info : m_records) {
      while (m_hold->load() && !Terminated()) SleepUnlessStopped(5);
      if (StopCheck()) return;
      TCollectedRecord record{objPara->areaid, info, QString()};
      DeliverRecord(*this, objPara->Phandle, record);
    }
    while (m_untilStopped && !StopCheck()) SleepUnlessStopped(5);
  }

 private:
  std::vector<TCarInfo> m_records;
  std::atomic<bool>* m_hold;
  bool m_untilStopped;
};

inline TCarInfo CarRecord(const QString& uname, const QString& tel) {
  TCarInfo c;
  c.CarName = QStringLiteral("大众 朗逸 2015款 ") + uname;
  c.UName = uname;
  c.Tel = tel;
  c.price = QStringLiteral("6.8");
  c.safedate = QStringLiteral("2025-03");
  c.checkdate = QStringLiteral("2026-03");
  c.StartDate = QStringLiteral("2015-03");
  c.licheng = QStringLiteral("8.5万公里");
  c.pailang = QStringLiteral("1.6L");
  return c;
}

inline std::vector<TCarInfo> CarRecords(const QString& prefix, int n) {
  std::vector<TCarInfo> out;
  for (int i = 0; i < n; ++i)
    out.push_back(CarRecord(prefix + QString::number(i), QStringLiteral("1370000%1").arg(i, 4, 10, QChar('0'))));
  return out;
}

// The car-owner screen with everything real around it, wired as the main window wires it:
// a database in a temporary folder, the history manager (car rows one at a time, pending
// events processed after each), the task control with a used-car test collector, the
// record store, the used-car city table of the screen's own, and a message-box recorder
// whose question answers the test chooses.
class CarScreenTest : public ::testing::Test {
 protected:
  struct Box {
    QString text;
    std::uint8_t kind;
  };

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dbPath = dir.filePath(QStringLiteral("vx.db"));
    QDir().mkpath(dir.filePath(QStringLiteral("plugin")));
    oldBox = SetMessageBoxHandler([this](const QString& text, const QString& caption, std::uint8_t kind) {
      boxes.push_back({text, kind});
      EXPECT_EQ(caption, QStringLiteral("提示"));
      if (kind != 4 || answers.empty()) return kind == 4 ? IDOK : 0;
      const int a = answers.front();
      answers.pop_front();
      return a;
    });

    tc = std::make_unique<TCollectionEngine>();
    catalogue.AddPro(QStringLiteral("广东"), QStringLiteral("44"));
    for (const char* city : {"广州市", "深圳市", "东莞市"}) catalogue.AddCity(QString::fromUtf8(city), QStringLiteral("44"));
    // The used-car site lists 深圳 and 广州; the house site only 东莞: the screen must
    // look at its own site's table.
    tc->Cities(TSiteKind::Car).Add(QStringLiteral("深圳"), TCityInfo{QStringLiteral("深圳"), QStringLiteral("http://sz.car/")});
    tc->Cities(TSiteKind::Car).Add(QStringLiteral("广州"), TCityInfo{QStringLiteral("广州"), QStringLiteral("http://gz.car/")});
    tc->Cities(TSiteKind::House).Add(QStringLiteral("东莞"), TCityInfo{QStringLiteral("东莞"), QStringLiteral("http://dg.house/")});

    keeper = std::make_unique<TThreadKeeper>();
    dm = std::make_unique<TDataManager>(TDbPath{dbPath});
    his = std::make_unique<THisManager>(dm.get());
    plugin = std::make_unique<TPlugin>(0, dir.filePath(QStringLiteral("plugin")));
    tc->SetPlugin(plugin.get());
    tc->SetStore(his.get());
    tc->SetCollector(TSiteKind::Car, [this](std::unique_ptr<TCJPara> p) {
      paras.push_back(*p);
      std::vector<TCarInfo> records = recordsFor[p->Url];
      return new TCarTestCollector(std::move(p), std::move(records), &hold, untilStopped);
    });
    saveDialog = std::make_unique<QFileDialog>();
    screen = std::make_unique<Tfmcar>(nullptr, tc.get(), his.get(), &catalogue, plugin.get(), saveDialog.get());
    his->FOnLoadHis = [this](std::unique_ptr<THisInfo> info) {
      if (info->GetType == 0) screen->AddHisRow(std::move(info));
    };
    his->FOnLoadCarList = [this](const TCarInfo& info, bool badd) {
      if (!badd) screen->HandOnReloaded(info, reloadPacer);
    };
    screen->show();
  }

  void TearDown() override {
    hold = false;
    his->FOnLoadHis = nullptr;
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

  // Stores a car entry with n records, as an earlier run left it; the screen hears of
  // neither. Returns the entry's ID.
  int StoreEntry(const QString& name, const std::vector<TCarInfo>& records) {
    auto onHis = std::move(his->FOnLoadHis);
    auto onCar = std::move(his->FOnLoadCarList);
    his->FOnLoadHis = nullptr;
    his->FOnLoadCarList = nullptr;
    const int id = his->AddHis(name, 0);
    for (TCarInfo c : records) EXPECT_EQ(his->AddCarList(c, id), TStoreResult::Stored);
    his->FOnLoadHis = std::move(onHis);
    his->FOnLoadCarList = std::move(onCar);
    return id;
  }

  void Choose(const QString& province, const QString& city) {
    screen->RefAddr();
    const int p = screen->cbopro->findText(province);
    ASSERT_GT(p, 0);
    screen->cbopro->setCurrentIndex(p);
    const int c = screen->cbocity->findText(city);
    ASSERT_GE(c, 0);
    screen->cbocity->setCurrentIndex(c);
  }

  bool Idle(int ms = 10000) {
    return QTest::qWaitFor([this] { return tc->objGet == nullptr && Tfmcar::Tag(screen->btnstart) == 0; }, ms);
  }

  QStringList HisCaptions() const {
    QStringList out;
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) out << screen->listhis->topLevelItem(i)->text(0);
    return out;
  }
  QTreeWidgetItem* HisRow(int id) const {
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = screen->listhis->topLevelItem(i);
      if (Tfmcar::HisInfoOf(row)->ID == id) return row;
    }
    return nullptr;
  }
  void ClickHis(int id) {
    QTreeWidgetItem* row = HisRow(id);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(screen->listhis->viewport(), Qt::LeftButton, {}, screen->listhis->visualItemRect(row).center());
  }

  // Every shown row, each as its cells.
  std::vector<QStringList> Rows() const {
    std::vector<QStringList> out;
    for (int r = 0; r < screen->model->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < screen->model->columnCount(); ++c) cells << screen->model->Cell(r, c);
      out.push_back(cells);
    }
    return out;
  }
  std::vector<int> ShownIDs() const {
    std::vector<int> out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out.push_back(screen->model->RecordID(r));
    return out;
  }

  // Answers of a second connection to the database, as another program would read it:
  // the first column of every row (the database keeps its text in GBK).
  QStringList Db(const QByteArray& sql) const {
    sqlite3* db = nullptr;
    QStringList out;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const QByteArray bytes(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        out << QString(QStringDecoder("GBK").decode(bytes));
      }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
  }
  std::vector<int> DbIDs(int hid) const {
    std::vector<int> out;
    for (const QString& s : Db("select ID from tbl_car where hid=" + QByteArray::number(hid) + " order by ID"))
      out.push_back(s.toInt());
    return out;
  }

  std::vector<Box> Questions() const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.kind == 4) out.push_back(b);
    return out;
  }
  std::vector<Box> Notices() const {
    std::vector<Box> out;
    for (const Box& b : boxes)
      if (b.kind != 4) out.push_back(b);
    return out;
  }

  QTemporaryDir dir;
  QString dbPath;
  TProCity catalogue;
  std::vector<Box> boxes;
  std::deque<int> answers;  // answers to the coming questions; IDOK when none is left
  TMessageBoxHandler oldBox;

  std::map<QString, std::vector<TCarInfo>> recordsFor;  // by city address
  std::atomic<bool> hold{false};
  bool untilStopped = false;
  TEventPacer reloadPacer{std::chrono::milliseconds(0)};  // events after every reloaded row
  std::vector<TCJPara> paras;  // the parameters of every task started, in order

  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TPlugin> plugin;
  std::unique_ptr<TCollectionEngine> tc;
  std::unique_ptr<QFileDialog> saveDialog;
  std::unique_ptr<Tfmcar> screen;
};
