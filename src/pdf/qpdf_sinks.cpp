#include "pdf/qpdf_sinks.h"

#include <stdexcept>

namespace velloma {

void StringSink::write(unsigned char const* data, size_t length) {
    out_.append(reinterpret_cast<const char*>(data), length);
}

void AtomicFileSink::write(unsigned char const* data, size_t length) {
    // QPDF reports a runtime_error as a system error with this text as its detail.
    if (auto written = file_.write({reinterpret_cast<const char*>(data), length}); !written)
        throw std::runtime_error(written.error());
}

void SpillFileSink::write(unsigned char const* data, size_t length) {
    constexpr std::size_t piece = 1 << 16;
    if (failed_)
        throw std::runtime_error(failure_);
    buffer_.insert(buffer_.end(), data, data + length);
    if (buffer_.size() >= piece && !flush())
        throw std::runtime_error(failure_);
}

// The writer may call this while it unwinds: a failure is only recorded.
void SpillFileSink::finish() {
    flush();
}

bool SpillFileSink::flush() {
    if (failed_)
        return false;
    if (auto written = file_.append(buffer_); !written) {
        failed_ = true;
        failure_ = written.error();
        return false;
    }
    buffer_.clear();
    return true;
}

}  // namespace velloma
