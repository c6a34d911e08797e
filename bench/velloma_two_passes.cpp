// velloma-two-passes INPUT OUTPUT: balanced's two structural passes and nothing else, the
// intermediate held in memory: the part of its work that fixes the output's bytes. Timed
// beside balanced, it shows how much of a run a busy machine's load takes from both alike.
#include <cstdio>
#include <exception>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/job/structural_passes.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: velloma-two-passes INPUT OUTPUT\n", stderr);
        return 2;
    }
    try {
        std::unique_ptr<Buffer> intermediate;
        {
            QPDF input;
            input.setSuppressWarnings(true);
            input.processFile(argv[1]);
            QPDFWriter writer(input);
            writer.setOutputMemory();
            velloma::apply_prepass_settings(input, writer);
            writer.write();
            intermediate.reset(writer.getBuffer());
        }
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("intermediate",
                                   reinterpret_cast<const char*>(intermediate->getBuffer()),
                                   intermediate->getSize());
        QPDFWriter writer(document, argv[2]);
        velloma::apply_final_pass_settings(document, writer);
        writer.write();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
