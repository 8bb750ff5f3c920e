#pragma once
// A file of fixed-length records, read and written one whole record at a
// time with one pread/pwrite at its offset.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "run/fd.hpp"

namespace rollday {

class Journal;
class Stop;

class RecordFile {
  public:
    RecordFile() = default;
    // `stop`, when given, is tested before every record read and write;
    // `journal`, when given, is told before every write.
    RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop = nullptr,
               Journal* journal = nullptr);

    std::size_t recordSize() const { return size_; }
    const std::string& name() const { return name_; }
    bool isOpen() const { return fd_.valid(); }

    // Reads record n (from 1). Whatever the file does not hold reads as zero
    // bytes and turns the end-of-file test true. n below 1 raises 63.
    void read(long n, std::span<std::uint8_t> buf);
    // Writes record n whole; beyond the end the file is extended.
    void write(long n, std::span<const std::uint8_t> buf);
    // True when the last read did not find a whole record.
    bool eof() const { return eof_; }
    // Number of whole records the file holds now.
    long count() const;
    // The first record that a scan from record 1 does not find whole, which
    // is where an append writes (a record cut short at the end is written over).
    long nextRecord() const { return count() + 1; }
    // A step like a read or a write; the destructor's close is not.
    void close();

    template <class R>
    R get(long n) {
        R r;
        read(n, r.span());
        return r;
    }
    template <class R>
    void put(long n, const R& r) {
        write(n, r.span());
    }

  private:
    Fd fd_;
    std::size_t size_ = 0;
    std::string name_;
    bool eof_ = false;
    Stop* stop_ = nullptr;
    Journal* journal_ = nullptr;
};

}  // namespace rollday
