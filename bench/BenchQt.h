#pragma once
// A benchmark that draws widgets: a fresh home (see BenchHome.h), Qt on the
// offscreen platform and Qt's event loop as the main queue. Call once.
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchHome.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/qt/QtMainQueue.h"

namespace sayloom::bench {

inline std::filesystem::path startOffscreenQt(const std::string& name) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto home = useFreshHome(name);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  static int argc = 1;
  static std::string program = name;
  static char* argv[] = {program.data(), nullptr};
  new QApplication(argc, argv);
  MainQueue::install(std::make_shared<QtMainQueue>());
  return home;
}

// Counts paint events of the widgets it watches.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs the event loop until `counter` saw a paint after its first `before` (bounded).
inline void untilPainted(const PaintCounter& counter, int before = 0) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (counter.paints == before && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

}  // namespace sayloom::bench
