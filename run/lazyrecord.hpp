#pragma once
// A record file opened the first time a step needs it, so that a day on
// which nothing is destroyed creates no empty record file.

#include <cstddef>

#include "run/gamedir.hpp"
#include "run/recordfile.hpp"

namespace rollday {

class LazyRecordFile {
  public:
    LazyRecordFile(GameDir& dir, const char* name, std::size_t size)
        : dir_(dir), name_(name), size_(size) {}
    RecordFile& get() {
        if (!file_.isOpen()) file_ = dir_.openRecord(name_, size_);
        return file_;
    }

  private:
    GameDir& dir_;
    const char* name_;
    std::size_t size_;
    RecordFile file_;
};

}  // namespace rollday
