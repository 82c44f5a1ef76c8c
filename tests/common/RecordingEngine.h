#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "engine/CollectionEngine.h"

// The program's engine with its records kept in memory instead of a database, and the
// ends of its tasks counted per site: what a crawler test looks at.
class TRecordingEngine : public TCollectionEngine {
 public:
  struct TSide {
    int refAddr = 0;  // city-list tasks ended
    int finish = 0;   // collect tasks ended
  };
  TSide car;
  TSide house;
  std::vector<THourseInfo> houses;
  std::vector<TCarInfo> cars;
  std::vector<std::int32_t> areas;  // the entry of every record, in arrival order
  int nothingToKeep = 0;            // listing pages read that held no seller to keep
  std::function<void()> afterRecord;

  TRecordingEngine() {
    connect(this, &TCollectionEngine::TaskEnded, this, [this](TTaskOperation opr, TSiteKind kind) {
      TSide& side = kind == TSiteKind::Car ? car : house;
      ++(opr == TTaskOperation::CityList ? side.refAddr : side.finish);
    });
  }

  void StoreRecord(TCollectedRecord& record) override {
    if (record.verdict == TListingVerdict::NothingToKeep) {
      ++nothingToKeep;
      return;
    }
    areas.push_back(record.areaid);
    if (auto* h = std::get_if<THourseInfo>(&record.value)) {
      h->ID = static_cast<int>(houses.size()) + 1;
      houses.push_back(*h);
    } else if (auto* c = std::get_if<TCarInfo>(&record.value)) {
      c->ID = static_cast<int>(cars.size()) + 1;
      cars.push_back(*c);
    }
    if (afterRecord) afterRecord();
  }

  // Starts one task as a screen would; false when refused.
  bool Start(TTaskOperation opr, TSiteKind kind, const QString& url = QString(), std::int32_t areaid = 1) {
    auto p = std::make_unique<TCJPara>();
    p->opr = opr;
    p->gettype = kind;
    p->Url = url;
    p->areaid = areaid;
    return StartGet(p);
  }
};
