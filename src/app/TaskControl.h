#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "collect/BaseThread.h"

struct TCarInfo;
struct THourseInfo;
class TPlugin;

// What the task control needs of a collection screen (the window's screens and the
// headless front end).
class TTaskScreen {
 public:
  virtual ~TTaskScreen() = default;
  virtual void RefAddr() = 0;          // the site's city list has been read
  virtual void Finish() = 0;           // the city's collection ended: next city or idle
  virtual int CurAreaid() const = 0;   // the history entry records go under now
};

// Where handed-over records are stored (the history manager).
class TRecordStore {
 public:
  virtual ~TRecordStore() = default;
  virtual void AddCarList(TCarInfo& info, int areaid) = 0;
  virtual void AddHouseList(THourseInfo& info, int areaid) = 0;
};

// Runs one collection task at a time and receives the workers' records. Lives on the
// window thread; every operation runs there.
class TTaskControl : public TRecordReceiver {
  Q_OBJECT
 public:
  using TCollectorFactory = std::function<TBaseTh*(std::unique_ptr<TCJPara>)>;

  explicit TTaskControl(QObject* parent = nullptr);
  // Stops and joins the running collector and every worker before the objects they use go.
  ~TTaskControl() override;

  void SetPlugin(TPlugin* plugin) { m_plugin = plugin; }
  void SetStore(TRecordStore* store) { m_store = store; }
  void SetScreens(TTaskScreen* car, TTaskScreen* house) {
    m_car = car;
    m_house = house;
  }
  // The collector of a site kind (0 used cars, 1 houses). A factory always creates one.
  void SetCollector(std::uint8_t gettype, TCollectorFactory factory);

  // Starts a task. On success the collector owns objCJ (it is moved out); when refused
  // objCJ stays with the caller.
  bool StartGet(std::unique_ptr<TCJPara>& objCJ);
  void TaskPause();
  void TaskStart();
  void TaskStop();
  void StartCityListTask();

  // The WM_CJ_RECORD handler: wParam 1 a TCarInfo, 2 a THourseInfo, else ignored.
  // Stores the record under the screen's current history entry.
  void OnRecord(int wParam, void* lParam) override;

  TBaseTh* objGet = nullptr;  // the running collector, or none

 signals:
  // A task's collector has ended and its screen has been told (after TaskEnd).
  void TaskEnded(std::uint8_t opr, std::uint8_t gettype);

 private:
  void TaskEnd(TBaseTh* ended);
  void Notice(const QString& text);

  TPlugin* m_plugin = nullptr;
  TRecordStore* m_store = nullptr;
  TTaskScreen* m_car = nullptr;
  TTaskScreen* m_house = nullptr;
  std::map<std::uint8_t, TCollectorFactory> m_factories;
};
