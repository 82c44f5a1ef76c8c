#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "area/PubStruct.h"
#include "common/SampleRecords.h"
#include "collect/BaseThread.h"
#include "collect/GetAnjuKe.h"
#include "engine/CollectionEngine.h"
#include "screens/RecordModel.h"
#include "screens/frmhouse.h"
#include "store/DataManager.h"
#include "store/hismanager.h"
#include "support/DllImport.h"
#include "support/EventPacer.h"
#include "support/Global.h"

// A house collector for screen tests: hands out the records given for its city address
// one by one (waiting while *hold is true), then ends, or with untilStopped waits for
// the stop.
class TScreenTestCollector : public TBaseTh {
 public:
  // siteGone: after its records the city ends as if the site could no longer be reached.
  // lost: listings after the records whose detail page never comes.
  TScreenTestCollector(std::unique_ptr<TCJPara> para, std::vector<THourseInfo> records, std::atomic<bool>* hold,
                       bool untilStopped, bool siteGone = false, int lost = 0)
      : TBaseTh(std::move(para), nullptr),
        m_records(std::move(records)),
        m_hold(hold),
        m_untilStopped(untilStopped),
        m_siteGone(siteGone),
        m_lost(lost) {}

 protected:
  void Execute() override {
    for (THourseInfo& info : m_records) {
      while (m_hold && m_hold->load() && !Terminated()) SleepUnlessStopped(5);
      if (StopCheck()) return;
      TCollectedRecord record{objPara->areaid, info, QString()};
      record.task = objPara->task;
      DeliverRecord(*this, objPara->Phandle, record);
    }
    for (int i = 0; i < m_lost && !StopCheck(); ++i) ReportListingLost(*this, objPara->Phandle, objPara->task);
    while (m_untilStopped && !StopCheck()) SleepUnlessStopped(5);
    if (m_siteGone) EndOfWalk(TTaskEnd::Unreachable);
  }

 private:
  std::vector<THourseInfo> m_records;
  std::atomic<bool>* m_hold;
  bool m_untilStopped;
  bool m_siteGone;
  int m_lost;
};

inline THourseInfo HouseRecord(const QString& uname, const QString& tel) {
  return SampleHouse(uname, tel, QStringLiteral("南山区科技园南路88号"));
}

// The screen with everything real around it: a database in a temporary folder, the
// history manager wired to the screen as the window wires it (but processing pending
// events after every reloaded row, so that a reload can be interrupted anywhere), the
// task control with a test collector for the house site, the record store, a plug-in
// without its library (notices become message boxes) and a message-box recorder whose
// question answers the test chooses.
class HouseScreenTest : public ::testing::Test {
 protected:
  struct Box {
    QString text;
    QString caption;
    std::uint8_t kind;
  };

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dbPath = dir.filePath(QStringLiteral("vx.db"));
    QDir().mkpath(dir.filePath(QStringLiteral("plugin")));
    oldBox = SetMessageBoxHandler([this](const QString& text, const QString& caption, std::uint8_t kind) {
      boxes.push_back({text, caption, kind});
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
    // The house site lists two of 广东's four cities, in another order than the catalogue.
    tc->Cities(TSiteKind::House).Add(QStringLiteral("珠海"), TCityInfo{QStringLiteral("珠海"), QStringLiteral("http://zh.example/")});
    tc->Cities(TSiteKind::House).Add(QStringLiteral("深圳"), TCityInfo{QStringLiteral("深圳"), QStringLiteral("http://sz.example/")});

    keeper = std::make_unique<TThreadKeeper>();
    dm = std::make_unique<TDataManager>(TDbPath{dbPath});
    his = std::make_unique<THisManager>(dm.get());
    plugin = std::make_unique<TPlugin>(0, dir.filePath(QStringLiteral("plugin")));
    tc->SetPlugin(plugin.get());
    tc->SetStore(his.get());
    tc->SetCollector(TSiteKind::House, [this](std::unique_ptr<TCJPara> p) {
      started.push_back(p->Url);
      progressAtStart.push_back(screen->lblpc->text());
      std::vector<THourseInfo> records = recordsFor[p->Url];
      const int lost = lostFor[p->Url];
      return new TScreenTestCollector(std::move(p), std::move(records), &hold, untilStopped, siteGone, lost);
    });
    saveDialog = std::make_unique<QFileDialog>();
    screen = std::make_unique<Tfmhouse>(nullptr, tc.get(), his.get(), &catalogue, plugin.get(), saveDialog.get());
    Wire();
    screen->show();
  }

  void TearDown() override {
    hold = false;
    his->FOnLoadHis = nullptr;
    his->FOnLoadHouseList = nullptr;
    tc.reset();  // stops and joins the collector before the screen and the store go
    screen.reset();
    saveDialog.reset();
    plugin.reset();
    his.reset();
    dm.reset();
    keeper.reset();
    SetMessageBoxHandler(oldBox);
  }

  // What the main window does with the history manager's callbacks.
  void Wire() {
    his->FOnLoadHis = [this](std::unique_ptr<THisInfo> info) {
      if (info->GetType == 1) screen->AddHisRow(std::move(info));
    };
    his->FOnLoadHouseList = [this](const THourseInfo& info, std::uint8_t istat, bool badd) {
      if (badd) return;
      ++reloadRows;
      if (onReloadRow) onReloadRow(reloadRows);
      screen->HandOnReloaded(info, istat, reloadPacer);
    };
  }

  // Stores an entry with n records behind the screen's back (as an earlier run of the
  // program left them); returns its ID.
  int StoreEntry(const QString& name, int n, const QString& prefix) {
    auto onHis = std::move(his->FOnLoadHis);
    auto onHouse = std::move(his->FOnLoadHouseList);
    his->FOnLoadHis = nullptr;
    his->FOnLoadHouseList = nullptr;
    const int id = his->AddHis(name, 1);
    for (int i = 0; i < n; ++i) {
      THourseInfo h = HouseRecord(prefix + QString::number(i), QStringLiteral("1390000%1").arg(i, 4, 10, QChar('0')));
      EXPECT_EQ(his->AddHouseList(h, id), TStoreResult::Stored);
    }
    his->FOnLoadHis = std::move(onHis);
    his->FOnLoadHouseList = std::move(onHouse);
    return id;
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

  bool Idle(int ms = 10000) {
    return QTest::qWaitFor([this] { return tc->objGet == nullptr && Tfmhouse::Tag(screen->btnstart) == 0; }, ms);
  }

  QStringList HisCaptions() const {
    QStringList out;
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) out << screen->listhis->topLevelItem(i)->text(0);
    return out;
  }
  QTreeWidgetItem* HisRow(int id) const {
    for (int i = 0; i < screen->listhis->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = screen->listhis->topLevelItem(i);
      if (Tfmhouse::HisInfoOf(row)->ID == id) return row;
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
  std::vector<int> ShownIDs() const {
    std::vector<int> out;
    for (int r = 0; r < screen->model->rowCount(); ++r) out.push_back(screen->model->RecordID(r));
    return out;
  }

  // A second connection to the database, as another program would open it.
  std::int64_t DbInt(const QByteArray& sql) {
    sqlite3* db = nullptr;
    std::int64_t out = -1;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
  }
  std::vector<int> DbIDs(int hid) {
    sqlite3* db = nullptr;
    std::vector<int> out;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = "select ID from tbl_house where hid=" + QByteArray::number(hid) + " order by ID";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return out;
  }
  int DbExec(const QByteArray& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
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

  QTemporaryDir dir;
  QString dbPath;
  TProCity catalogue;
  std::vector<Box> boxes;
  std::deque<int> answers;  // answers to the coming questions; IDOK when none is left
  TMessageBoxHandler oldBox;

  std::map<QString, std::vector<THourseInfo>> recordsFor;  // by city address
  std::map<QString, int> lostFor;                          // listings lost, by city address
  std::atomic<bool> hold{false};
  bool untilStopped = false;
  bool siteGone = false;  // every city ends as unreachable
  std::vector<QString> started;          // city addresses, in the order the tasks started
  std::vector<QString> progressAtStart;  // lblpc as each task started
  int reloadRows = 0;
  std::function<void(int)> onReloadRow;  // before the row is handed on
  TEventPacer reloadPacer{std::chrono::milliseconds(0)};

  std::unique_ptr<TThreadKeeper> keeper;
  std::unique_ptr<TDataManager> dm;
  std::unique_ptr<THisManager> his;
  std::unique_ptr<TPlugin> plugin;
  std::unique_ptr<TCollectionEngine> tc;
  std::unique_ptr<QFileDialog> saveDialog;
  std::unique_ptr<Tfmhouse> screen;
};
