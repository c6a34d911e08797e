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
    if (auto written = file_.append({data, length}); !written) {
        failed_ = true;
        throw std::runtime_error(written.error());
    }
}

}  // namespace velloma
