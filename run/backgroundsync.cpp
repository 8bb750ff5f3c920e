/*
 * Syncs files to disk on a thread that the first start() creates. start() queues a job and wakes
 * work(), which syncs it and signals done_; finish() waits for that and takes the file back. The
 * mutex guards the queue, quit_ and each job's outcome, but not thread_ and failed_, so calls of
 * start() must not overlap.
 */
#include "run/backgroundsync.hpp"

#include "run/platform/platform.hpp"

namespace rollday {

BackgroundSync::~BackgroundSync() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_) thread_->join();
}

std::shared_ptr<BackgroundSync::Job> BackgroundSync::start(Fd& file, const std::string& name) {
    if (failed_) return nullptr;
    if (!thread_) {
        thread_ = platform::startQuietThread([this] { work(); });
        if (!thread_) {
            failed_ = true;
            return nullptr;
        }
    }
    auto job = std::make_shared<Job>();
    job->name = name;
    {
        std::lock_guard lock(mutex_);
        job->file = std::move(file);
        queue_.push_back(job);
    }
    wake_.notify_one();
    return job;
}

Fd BackgroundSync::finish(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job->done; });
    if (job->error) std::rethrow_exception(job->error);
    // Moved out, so a job is finished once; after an error the file stays in the job.
    return std::move(job->file);
}

void BackgroundSync::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked during the slow sync, so start() can queue more jobs meanwhile.
        lock.unlock();
        std::exception_ptr error;
        try {
            platform::sync(job->file, job->name);
        } catch (...) {
            // An exception leaving the thread would end the program, so finish() rethrows it
            // instead.
            error = std::current_exception();
        }
        lock.lock();
        job->error = error;
        job->done = true;
        done_.notify_all();
    }
}

}  // namespace rollday
