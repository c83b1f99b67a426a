#pragma once

#include <string_view>

// Where the LUT library's fixed diagnostic texts go. The program leaves them on the standard output stream, as a
// command-line user of the readers expects; a test installs its own sink to read them back. The texts carry their
// own line feeds.
using LutDiagnosticSink = void (*)(std::string_view text, void *context);

// Installs a sink (null restores the standard output); returns the one it replaced through the two out-parameters.
void setLutDiagnosticSink(LutDiagnosticSink sink, void *context, LutDiagnosticSink *previous = nullptr,
                          void **previousContext = nullptr);

// Hands one text to the current sink.
void lutDiagnostic(std::string_view text);
