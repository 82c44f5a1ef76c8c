#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <variant>
#include <vector>

#include "collect/BaseThread.h"
#include "records/CollectedRecord.h"

// A record sink for worker tests: keeps a copy of every record handed to it, with its
// entry, as the engine would store it, and why each lost listing was lost.
class TRecordCopy : public TRecordSink {
 public:
  void StoreRecord(TCollectedRecord& record) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_records.push_back(record);
  }
  void ListingLost(std::uint32_t, const QString& why) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_lost << why;
  }
  std::vector<TCollectedRecord> Records() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_records;
  }
  QStringList Lost() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lost;
  }
  // The records of one type, in arrival order.
  template <typename T>
  std::vector<T> Of() {
    std::vector<T> out;
    for (const TCollectedRecord& r : Records())
      if (const T* v = std::get_if<T>(&r.value)) out.push_back(*v);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<TCollectedRecord> m_records;
  QStringList m_lost;
};
