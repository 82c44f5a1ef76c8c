#pragma once

#include <QObject>
#include <QString>

#include "app/TaskControl.h"
#include "store/hismanager.h"

// Hands the task control's records to the history manager and keeps count of how they
// fared; a record the database refused is announced, so the front end can tell the user.
class THisRecordStore : public QObject, public TRecordStore {
  Q_OBJECT
 public:
  explicit THisRecordStore(THisManager* his, QObject* parent = nullptr) : QObject(parent), m_his(his) {}

  void AddCarList(TCarInfo& info, int areaid) override { Count(m_his->AddCarList(info, areaid)); }
  void AddHouseList(THourseInfo& info, int areaid) override { Count(m_his->AddHouseList(info, areaid)); }

  int stored = 0;
  int duplicates = 0;
  int failed = 0;

 signals:
  // The database refused a record; why, in the store's words.
  void StoreFailed(const QString& why);

 private:
  void Count(TStoreResult r);

  THisManager* m_his;
};
