#pragma once

#include "support/Global.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Installs a message-box handler that records every box and answers with a fixed result;
// the previous handler comes back when the recorder goes.
class RecordingBox {
 public:
  struct Box {
    QString text;
    QString caption;
    std::uint8_t kind;
    bool operator==(const Box&) const = default;
  };
  // Called (on the caller's thread, the box already recorded) for every box: lets a test note
  // what else held when the box came.
  using TObserver = std::function<void(const Box&)>;

  explicit RecordingBox(int answer = 0, TObserver observer = {}) {
    m_previous = SetMessageBoxHandler(
        [this, answer, observer = std::move(observer)](const QString& text, const QString& caption, std::uint8_t kind) {
          const Box box{text, caption, kind};
          {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back(box);
          }
          if (observer) observer(box);
          return answer;
        });
  }
  ~RecordingBox() { SetMessageBoxHandler(std::move(m_previous)); }
  RecordingBox(const RecordingBox&) = delete;
  RecordingBox& operator=(const RecordingBox&) = delete;

  std::vector<Box> Boxes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
  }
  // The boxes' texts in the order they came.
  QStringList Texts() const {
    QStringList texts;
    for (const Box& box : Boxes()) texts << box.text;
    return texts;
  }
  void Clear() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Box> m_boxes;
  TMessageBoxHandler m_previous;
};

// Takes the handler away for a test (the built-in default answers) and puts it back after.
class NoBoxHandler {
 public:
  NoBoxHandler() : m_previous(SetMessageBoxHandler(nullptr)) {}
  ~NoBoxHandler() { SetMessageBoxHandler(std::move(m_previous)); }
  NoBoxHandler(const NoBoxHandler&) = delete;
  NoBoxHandler& operator=(const NoBoxHandler&) = delete;

 private:
  TMessageBoxHandler m_previous;
};
