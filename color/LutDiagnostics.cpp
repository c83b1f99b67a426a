/*
 * Sends each diagnostic text to one process-wide sink, kept together with its context.
 */
#include "LutDiagnostics.h"

#include <cstdio>

namespace {

void toStandardOutput(std::string_view text, void *)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

LutDiagnosticSink gSink = toStandardOutput;
void *gContext = nullptr;

} // namespace

void setLutDiagnosticSink(LutDiagnosticSink sink, void *context, LutDiagnosticSink *previous, void **previousContext)
{
    // The built-in sink is reported as null, so passing the returned pair back in restores the
    // earlier state.
    if (previous)
        *previous = gSink == toStandardOutput ? nullptr : gSink;
    if (previousContext)
        *previousContext = gContext;
    gSink = sink ? sink : toStandardOutput;
    gContext = sink ? context : nullptr;
}

void lutDiagnostic(std::string_view text)
{
    gSink(text, gContext);
}
