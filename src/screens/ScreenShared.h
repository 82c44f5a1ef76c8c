#pragma once

// What the files of the record screen share (see RecordScreen.h); nothing else includes it.

#include <QElapsedTimer>
#include <QString>
#include <QTreeWidgetItem>

#include <memory>
#include <utility>
#include <vector>

#include "screens/RecordScreen.h"

#include "store/hismanager.h"

namespace screen_detail {

inline const char* const kTag = "tag";
inline const char* const kStopQuestion = "确定要停止任务吗？";

// A history row owns its entry.
class THisItem : public QTreeWidgetItem {
 public:
  explicit THisItem(std::unique_ptr<THisInfo> info) : QTreeWidgetItem(UserType), Info(std::move(info)) {}
  std::unique_ptr<THisInfo> Info;
};

}  // namespace screen_detail

// A copy of many rows being put together, a slice at a time.
struct TRecordScreen::TCopyWork {
  std::vector<int> rows;  // the selected rows, ascending
  std::size_t next = 0;   // the first row not copied yet
  QString text;
};
