#pragma once
// A thread beside the run's that fsyncs the files handed to it, one at a
// time in the order they come, so that the night goes on while the disk
// writes them. Its owner waits for a file's sync before anything depends on
// the file.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "run/fd.hpp"

namespace rollday {

class BackgroundSync {
  public:
    // A file handed over: the thread owns it until finish() gives it back.
    struct Job {
        Fd file;
        std::string name;
        bool done = false;
        std::exception_ptr error;
    };

    BackgroundSync() = default;
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;
    // Waits for the sync in hand; jobs not begun are dropped, their files
    // closed with them.
    ~BackgroundSync();

    // Starts syncing `file`; null (the file left with the caller) where no
    // thread can be started.
    std::shared_ptr<Job> start(Fd& file, const std::string& name);
    // Waits for the job's sync and hands the file back; its failure raised.
    Fd finish(const std::shared_ptr<Job>& job);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool quit_ = false;
    bool failed_ = false;  // no thread could be started: every start says so
    std::optional<std::thread> thread_;
};

}  // namespace rollday
