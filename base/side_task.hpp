#pragma once

// A task on a second thread: wait() joins it and rethrows what it threw; the destructor
// joins too, so the task never outlives what it refers to.

#include <exception>
#include <thread>
#include <utility>

namespace orvu {

class SideTask {
  public:
    template <class F>
    explicit SideTask(F&& task)
        : m_thread([this, task = std::forward<F>(task)]() mutable {
              try {
                  task();
              } catch (...) {
                  m_failed = std::current_exception();
              }
          }) {}
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;
    ~SideTask() {
        if (m_thread.joinable()) m_thread.join();
    }
    void wait() {
        if (m_thread.joinable()) m_thread.join();
        if (m_failed) std::rethrow_exception(std::exchange(m_failed, nullptr));
    }

  private:
    std::exception_ptr m_failed;
    std::thread m_thread;  // last: starts once the rest is built
};

}  // namespace orvu
