// Message boxes. Nothing is drawn on Linux: every message goes to a sink,
// which by default writes "caption: text" (UTF-8) and a line end to standard
// error. A host or a test installs its own sink to show or capture messages.
// The Win32 functions are in <qx/ui.h>. Implemented by the platform library
// qx_ui.
#pragma once

#include <qx/com.h>
#include <qx/ui.h>

#include <string>

namespace qx::ui {
// Receives caption and text in UTF-8; `context` is passed back unchanged.
typedef void (*MessageSink)(void* context, const std::string& caption, const std::string& text,
                            UINT type);
// Installs a sink (null restores the default); returns the previous one.
QX_API MessageSink SetMessageSink(MessageSink sink, void* context, void** previousContext);
}  // namespace qx::ui
