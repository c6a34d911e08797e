#pragma once

#include <qpdf/Pipeline.hh>

#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/spill_file.h"

namespace velloma {

// What QPDF's writer writes into: a string in memory, or an AtomicFile or a SpillFile with
// every write checked (a failed write ends the writer with the system's description).
class StringSink : public Pipeline {
  public:
    explicit StringSink(std::string& out) : Pipeline("memory", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override;
    void finish() override {}

  private:
    std::string& out_;
};

class AtomicFileSink : public Pipeline {
  public:
    explicit AtomicFileSink(platform::AtomicFile& file)
        : Pipeline("atomic file", nullptr), file_(file) {}
    void write(unsigned char const* data, size_t length) override;
    void finish() override {}

  private:
    platform::AtomicFile& file_;
};

class SpillFileSink : public Pipeline {
  public:
    explicit SpillFileSink(platform::SpillFile& file)
        : Pipeline("spill file", nullptr), file_(file) {}
    // The writer hands over a few bytes at a time: they go to the file in larger pieces.
    void write(unsigned char const* data, size_t length) override;
    void finish() override;
    // A write to the file failed (no room on disk, say): what was written is incomplete.
    bool failed() const { return failed_; }

  private:
    bool flush();
    platform::SpillFile& file_;
    std::vector<unsigned char> buffer_;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace velloma
