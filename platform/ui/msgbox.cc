// Message boxes: nothing is drawn, every message goes to the installed sink.
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <mutex>

#include "platform/text/text.h"

namespace qx::ui {
namespace {

// Writes "caption: text" on standard error; the CR of Windows line ends
// ("...\r\n...") is dropped so the terminal shows plain lines.
void DefaultSink(void*, const std::string& caption, const std::string& text, UINT) {
  std::string line = caption + ": ";
  for (char c : text)
    if (c != '\r') line.push_back(c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct SinkState {
  std::mutex mu;
  MessageSink sink = nullptr;  // null: the default sink
  void* context = nullptr;
};

SinkState& State() {
  static SinkState* s =
      new SinkState;  // never destroyed: messages from late destructors still work
  return *s;
}

int Show(const std::string& caption, const std::string& text, UINT type) {
  SinkState& s = State();
  MessageSink sink;
  void* context;
  {
    std::lock_guard<std::mutex> g(s.mu);
    sink = s.sink;
    context = s.context;
  }
  // Called outside the lock, so a sink may show messages or swap sinks.
  (sink ? sink : DefaultSink)(context, caption, text, type);
  return IDOK;
}

}  // namespace

MessageSink SetMessageSink(MessageSink sink, void* context, void** previousContext) {
  SinkState& s = State();
  std::lock_guard<std::mutex> g(s.mu);
  MessageSink previous = s.sink;
  if (previousContext) *previousContext = s.context;
  s.sink = sink;
  s.context = sink ? context : nullptr;
  return previous;
}

}  // namespace qx::ui

// A null caption is shown as "Error", as Windows does; a null text as "".
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return qx::ui::Show(qx::text::AnsiToUtf8(caption ? caption : "Error"),
                      qx::text::AnsiToUtf8(text ? text : ""), type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return qx::ui::Show(qx::text::Utf16ToUtf8(caption ? caption : u"Error"),
                      qx::text::Utf16ToUtf8(text ? text : u""), type);
}
