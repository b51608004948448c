/*
 * Queues each added notice to one worker thread, which initialises libnotify on first use and
 * shows or updates notifications kept by identifier. The queue, busy flag and stopping flag share
 * one mutex: wake signals new work or shutdown, and idle lets flush wait until nothing is queued
 * or being shown. Destruction drops queued notices, stops the thread and releases the
 * notifications it kept. Authorization calls answer at once on the caller's thread.
 */
#include "platform/desktop/UserNotificationCenter.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/dispatch/SharedInstance.h"

namespace sayloom {
namespace {

SharedInstance<UserNotificationCenter, LibnotifyUserNotificationCenter>& currentCenter() {
  static SharedInstance<UserNotificationCenter, LibnotifyUserNotificationCenter> instance;
  return instance;
}

}  // namespace

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() { return currentCenter().get(); }

void UserNotificationCenter::install(std::shared_ptr<UserNotificationCenter> center) {
  currentCenter().install(std::move(center));
}

// One thread owns libnotify and the notices it has shown, so that a repost
// can update the same notification (the daemon then replaces it in place).
struct LibnotifyUserNotificationCenter::Worker {
  struct Job {
    std::string identifier, title, body;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> jobs;
  // True from the moment a job leaves the queue until it has been shown, so flush cannot return
  // between the two.
  bool busy = false;
  bool stopping = false;
  // Touched only by the worker thread; entries are never removed before shutdown, so it grows with
  // each distinct identifier.
  std::map<std::string, NotifyNotification*> shown;
  std::thread thread;

  // The thread is the last member, so the mutex, queue and map exist before run starts.
  Worker() : thread([this] { run(); }) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      // Notices still queued are discarded; one already being shown finishes before join returns.
      jobs.clear();
    }
    wake.notify_all();
    thread.join();
  }

  void post(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex);
    // Returns at once when nothing is queued or running.
    idle.wait(lock, [this] { return jobs.empty() && !busy; });
  }

  void run() {
    bool initialized = false;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        // Stopping wins over remaining jobs.
        if (stopping) break;
        job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
      }
      // A failed initialisation is retried on the next job; the job that found it failing is
      // dropped.
      if (!initialized) initialized = notify_is_initted() || notify_init("Sayloom");
      if (initialized) show(job);
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      // Wakes flush to recheck after every job, not only when the queue empties.
      idle.notify_all();
    }
    // Released here, while libnotify's connection is still the one they were
    // shown on. libnotify stays initialised: its state is process-wide and
    // another center may still be using it.
    for (auto& [identifier, notification] : shown) g_object_unref(notification);
    shown.clear();
  }

  void show(const Job& job) {
    NotifyNotification* notification = nullptr;
    if (auto it = shown.find(job.identifier); it != shown.end()) {
      notification = it->second;
      // Reusing the stored object is what lets the daemon replace the earlier notice instead of
      // adding one.
      notify_notification_update(notification, job.title.c_str(), job.body.c_str(), nullptr);
    } else {
      notification = notify_notification_new(job.title.c_str(), job.body.c_str(), nullptr);
      // A notice that could not be created is dropped without a map entry, so the next post with
      // this identifier tries again.
      if (notification == nullptr) return;
      shown.emplace(job.identifier, notification);
    }
    GError* error = nullptr;
    // Without a notification daemon this fails; notices are best effort.
    if (!notify_notification_show(notification, &error) && error != nullptr) g_error_free(error);
  }
};

LibnotifyUserNotificationCenter::LibnotifyUserNotificationCenter() : worker_(std::make_unique<Worker>()) {}
LibnotifyUserNotificationCenter::~LibnotifyUserNotificationCenter() = default;

void LibnotifyUserNotificationCenter::authorizationStatus(std::function<void(AuthorizationStatus)> completion) {
  // Answered synchronously on the caller's thread; there is nothing to ask.
  completion(AuthorizationStatus::authorized);
}

void LibnotifyUserNotificationCenter::requestAuthorization(std::function<void(bool)> completion) {
  completion(true);
}

void LibnotifyUserNotificationCenter::add(const std::string& identifier, const std::string& title,
                                          const std::string& body) {
  worker_->post({identifier, title, body});
}

void LibnotifyUserNotificationCenter::flush() { worker_->flush(); }

}  // namespace sayloom
