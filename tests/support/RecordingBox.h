#pragma once

#include "support/Global.h"

#include <QString>

#include <cstdint>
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
  };

  explicit RecordingBox(int answer = 0) {
    m_previous = SetMessageBoxHandler([this, answer](const QString& text, const QString& caption, std::uint8_t kind) {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_boxes.push_back({text, caption, kind});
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
