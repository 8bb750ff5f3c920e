#pragma once
// A file of fixed-length records, read and written one whole record at a
// time. A record write is one pwrite at its offset, the moment it is asked
// for. The fast layer reads through a shared mapping of the file, which
// shows another process's writes as a re-read would, and passes by a write
// whose bytes the file already holds; the plain layer reads every record
// with its own pread and writes every record it is given.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "run/fd.hpp"

namespace rollday {

class Journal;
class Stop;

enum class FileLayer { Fast, Plain };

// What tells that another process changed the file.
using FileStamp = platform::Stamp;

// Told of every record that reaches the file through this RecordFile
// (records/index.hpp keeps its lookups in step this way).
class RecordFile;
class RecordObserver {
  public:
    virtual ~RecordObserver() = default;
    // `before`: the file as it was just before this write.
    virtual void written(const RecordFile& f, long n, std::span<const std::uint8_t> record,
                         const FileStamp& before) = 0;
};

class RecordFile {
  public:
    RecordFile() = default;
    // `stop`, when given, is tested before every record read and write;
    // `journal`, when given, is told before every write.
    RecordFile(Fd fd, std::size_t recordSize, std::string name, Stop* stop = nullptr,
               FileLayer layer = FileLayer::Fast, Journal* journal = nullptr);
    RecordFile(RecordFile&& o) noexcept;
    RecordFile& operator=(RecordFile&& o) noexcept;
    ~RecordFile();

    std::size_t recordSize() const { return size_; }
    const std::string& name() const { return name_; }
    bool isOpen() const { return fd_.valid(); }
    FileLayer layer() const { return layer_; }

    // Reads record n (from 1). Whatever the file does not hold reads as zero
    // bytes and turns the end-of-file test true. n below 1 raises 63.
    void read(long n, std::span<std::uint8_t> buf);
    // Writes record n whole; beyond the end the file is extended, its space
    // reserved first so that a full disk is met before any byte lands.
    void write(long n, std::span<const std::uint8_t> buf);
    // True when the last read did not find a whole record.
    bool eof() const { return eof_; }
    // Number of whole records the file holds now.
    long count() const;
    // The first record that a scan from record 1 does not find whole, which
    // is where an append writes (a record cut short at the end is written over).
    long nextRecord() const { return count() + 1; }
    FileStamp stamp() const;
    // A step like a read or a write; the destructor's close is not.
    void close();

    RecordObserver* observer() const { return observer_.get(); }
    void setObserver(std::unique_ptr<RecordObserver> o) { observer_ = std::move(o); }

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
    // True when the view holds [at, at + len) as the file holds it now.
    bool mapped(std::uint64_t at, std::size_t len);

    Fd fd_;
    std::size_t size_ = 0;
    std::string name_;
    bool eof_ = false;
    Stop* stop_ = nullptr;
    FileLayer layer_ = FileLayer::Fast;
    platform::Mapping map_;
    std::uint64_t known_ = 0;  // the file's size when last looked at, or after our last write
    std::unique_ptr<RecordObserver> observer_;
    Journal* journal_ = nullptr;
    std::vector<std::uint8_t> old_;  // a record's bytes before its write
};

}  // namespace rollday
