/*
 * Follows messages from MessageBoxA and MessageBoxW to the sink, first through a recording sink
 * and then through the default one. The sink is shared by the whole process, so the first test
 * must put the old one back; otherwise later messages would be written to a vector that no longer
 * exists.
 */
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds copies, because the strings a sink receives are temporaries of the MessageBox call.
struct Shown {
  std::string caption, text;
  UINT type;
};

void Capture(void* context, const std::string& caption, const std::string& text, UINT type) {
  static_cast<std::vector<Shown>*>(context)->push_back({caption, text, type});
}

TEST(MessageBox, SinkReceivesUtf8FromAnsiAndWideForms) {
  std::vector<Shown> shown;
  void* oldContext = nullptr;
  qx::ui::MessageSink old = qx::ui::SetMessageSink(Capture, &shown, &oldContext);
  EXPECT_EQ(MessageBoxA(nullptr,
                        "La fusion est annul\xE9"
                        "e.",
                        "Index \x80", MB_OK),
            IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"PbInit Index IDL", u"\u00C9t\u00E9", MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OKCANCEL), IDOK);
  // Stops the test here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "Index \xE2\x82\xAC");
  EXPECT_EQ(shown[0].text,
            "La fusion est annul\xC3\xA9"
            "e.");
  EXPECT_EQ(shown[0].type, UINT(MB_OK));
  EXPECT_EQ(shown[1].caption, "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(shown[1].type, UINT(MB_ICONERROR));
  EXPECT_EQ(shown[2].caption, "Error");
  EXPECT_EQ(shown[2].text, "");

  // Restoring gives back our sink and its context.
  void* ours = nullptr;
  EXPECT_EQ(qx::ui::SetMessageSink(old, oldContext, &ours), &Capture);
  EXPECT_EQ(ours, &shown);
}

TEST(MessageBox, DefaultSinkWritesCaptionAndTextToStandardError) {
  // Needs the default sink to be in place, as the recording one writes nothing to standard error.
  testing::internal::CaptureStderr();
  MessageBoxA(nullptr,
              "Impossible de charger.\r\nLa fusion est annul\xE9"
              "e.",
              "Orvane", MB_OK);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Orvane: Impossible de charger.\nLa fusion est annul\xC3\xA9"
            "e.\n");
}

}  // namespace
