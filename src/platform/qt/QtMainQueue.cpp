/*
 * Posts work onto the QCoreApplication's thread as queued calls on a private QObject. State holds
 * that receiver behind a mutex and is shared with delayed callbacks through a weak pointer. The
 * destructor clears the receiver under the lock, so later posts are dropped and calls still queued
 * go with the deleted receiver.
 */
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace sayloom {

struct QtMainQueue::State {
  // Receiver of the queued calls; Qt discards calls still queued for it when it
  // is deleted. Guarded so that a post racing the destructor sees it gone.
  std::mutex mutex;
  QObject* context = nullptr;

  // Does nothing once the receiver is cleared; the lock keeps the receiver from being deleted
  // between the check and the call.
  void post(Work work) {
    std::lock_guard lock(mutex);
    if (!context) return;
    QMetaObject::invokeMethod(
        context,
        [work = std::move(work)] { runLoggingExceptions(work, "main"); },
        Qt::QueuedConnection);
  }
};

QtMainQueue::QtMainQueue() : state_(std::make_shared<State>()) {
  auto* app = QCoreApplication::instance();
  // Without an application there is no event loop to deliver to.
  if (!app) throw std::logic_error("QtMainQueue needs a QCoreApplication");
  state_->context = new QObject;
  // Queued calls run on the receiver's thread, so it is tied to the application's thread even if
  // the queue is created elsewhere.
  state_->context->moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() {
  QObject* context;
  {
    std::lock_guard lock(state_->mutex);
    context = std::exchange(state_->context, nullptr);
  }
  // Deleted directly on its own thread; elsewhere, deleteLater hands the deletion to that thread's
  // event loop.
  if (QThread::currentThread() == context->thread()) {
    delete context;
  } else {
    context->deleteLater();
  }
}

void QtMainQueue::async(Work work) { state_->post(std::move(work)); }

std::shared_ptr<Clock::Scheduled> QtMainQueue::asyncAfter(Duration delay, Work work) {
  // A weak pointer, so a delay that ends after the queue is destroyed posts nothing.
  return scheduleAfter(delay, std::move(work), [weak = std::weak_ptr<State>(state_)](Work w) {
    if (auto s = weak.lock()) s->post(std::move(w));
  });
}

// Compares against the application's thread, the one the receiver lives on.
bool QtMainQueue::isCurrent() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace sayloom
