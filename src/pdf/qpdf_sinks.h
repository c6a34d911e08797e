#pragma once

#include <qpdf/Pipeline.hh>

#include <string>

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
    void write(unsigned char const* data, size_t length) override;
    void finish() override {}
    // A write to the file failed (no room on disk, say).
    bool failed() const { return failed_; }

  private:
    platform::SpillFile& file_;
    bool failed_ = false;
};

}  // namespace velloma
