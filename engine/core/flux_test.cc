// The stream classes on real compound files. They compress and expand
// through the QXZipUnzip component, created by CoCreateInstance as in an
// installation, so the tests register the built module (a lower layer).
#include "engine/core/flux.h"

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/storage.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;

using qx::engine::ArchiveReader;
using qx::engine::ArchiveWriter;

// Keeps the texts handed to the message sink, so a test can check both that a message came and
// that none did.
struct Captured {
  std::vector<std::string> texts;
};

// The context is the Captured whose address SetUp gave to SetMessageSink. Caption and type are
// dropped; the tests compare texts alone.
void Capture(void* context, const std::string& caption, const std::string& text, UINT type) {
  static_cast<Captured*>(context)->texts.push_back(text);
}

// Gives each test its own registry, a registered module and an empty compound file, with messages
// diverted to messages_.
class FluxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // The registry is replaced before the module is registered, so the registration lands in the
    // temporary one.
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    previous_ = qx::ui::SetMessageSink(Capture, &messages_, &previousContext_);
    std::u16string file = qx::text::Utf8ToUtf16(dir_.File("flux.cat"));
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               storage_.Put()),
              S_OK);
  }
  void TearDown() override {
    // The storage is an interface pointer and must be released before CoUninitialize; the member's
    // own destructor would run too late.
    storage_ = nullptr;
    qx::ui::SetMessageSink(previous_, previousContext_, nullptr);
    CoUninitialize();
  }

  // Writes bytes to a stream directly, as another program would.
  void WriteRaw(const char16_t* name, const std::string& bytes) {
    ComPtr<IStream> s;
    // A failed ASSERT leaves only this helper; the calling test goes on. STGM_CREATE replaces a
    // stream of the same name.
    ASSERT_EQ(storage_->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                     0, s.Put()),
              S_OK);
    ULONG put = 0;
    if (!bytes.empty()) {
      EXPECT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put), S_OK);
    }
  }

  std::string ReadRaw(const char16_t* name) {
    ComPtr<IStream> s;
    // The exclusive open also fails while a reader or writer still holds the stream, so
    // "<missing>" can mean absent or busy. A stream that exists without bytes gives "" instead.
    if (FAILED(storage_->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put())))
      return "<missing>";
    std::string out;
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
    return out;
  }

  qx::test::TempDir dir_;
  ComPtr<IStorage> storage_;
  // The sink holds this member's address until TearDown puts the previous sink back.
  Captured messages_;
  qx::ui::MessageSink previous_ = nullptr;
  void* previousContext_ = nullptr;
};

TEST_F(FluxTest, WriterThenOpenerRoundTripsArraysLargerThanTheFirstBuffer) {
  std::vector<std::string> names;
  // The literal is split because a hex escape takes every hex digit after it: "\xE9e" would be
  // read as one character. The names alone come to 31,890 bytes, well past the 4096 given to the
  // writer.
  for (int i = 0; i < 3000; ++i)
    names.push_back(
        "entr\xE9"
        "e " +
        std::to_string(i));
  std::vector<WORD> words;
  // The cast wraps modulo 65,536: i = 1771 gives 65,527 and i = 1772 gives 28, so values from the
  // whole WORD range are written.
  for (int i = 0; i < 5000; ++i) words.push_back(static_cast<WORD>(i * 37));
  size_t serialised;
  {
    CQXFluxEcriture writer(storage_.Get(),
                           "Donn\xE9"
                           "es",
                           4096);
    ArchiveWriter* a = writer.GetArchive();
    a->WriteStringArray(names);
    a->WriteWordArray(words);
    // Taken before Close, this is the uncompressed size, which the reader must report again after
    // expanding.
    serialised = a->size();
    ASSERT_GT(serialised, 4106u);
    EXPECT_EQ(writer.Close(), S_OK);
    EXPECT_EQ(writer.Close(), S_OK) << "a second close gives the first result";
  }
  // The writer was given the single byte E9 and the stream is found here under U+00E9, so the
  // narrow name is converted on the way.
  std::string raw = ReadRaw(u"Donn\u00E9es");
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(raw.substr(0, 2), "PK");

  // Counted before the reader exists and compared after its scope ends, so a block it failed to
  // free would show as a difference.
  size_t blocksBefore = qx::memory::BlocksHeld();
  {
    CQXFluxLecture reader(storage_.Get(),
                          "Donn\xE9"
                          "es");
    ArchiveReader* a = reader.GetArchive();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(reader.expanded());
    EXPECT_EQ(reader.size(), serialised);
    std::vector<std::string> namesBack;
    std::vector<WORD> wordsBack;
    ASSERT_TRUE(a->ReadStringArray(&namesBack));
    ASSERT_TRUE(a->ReadWordArray(&wordsBack));
    // Nothing may follow the two arrays: padding added by compressing or expanding would show
    // here.
    EXPECT_TRUE(a->AtEnd());
    EXPECT_EQ(namesBack, names);
    EXPECT_EQ(wordsBack, words);
  }
  EXPECT_EQ(qx::memory::BlocksHeld(), blocksBefore) << "the opener frees its blocks";
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(FluxTest, OnlyAStreamBeginningWithPKIsExpanded) {
  struct Case {
    const char16_t* name;
    std::string bytes;
  };
  // Each case misses "PK" differently: by letter case, by the second byte, by being one byte long,
  // by holding binary data. Explicit lengths keep the zero bytes; without one, "plain" would end
  // after its first byte.
  const Case cases[] = {
      {u"lower", std::string("pk\x03\x04 data", 9)},
      {u"other", std::string("Px\x03\x04", 4)},
      {u"single", "P"},
      {u"plain", std::string("\x02\x00\x01\x00\x02\x00", 6)},
  };
  for (const Case& c : cases) {
    WriteRaw(c.name, c.bytes);
    CQXFluxLecture reader(storage_.Get(), c.name);
    ASSERT_NE(reader.GetArchive(), nullptr);
    EXPECT_FALSE(reader.expanded());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data()), reader.size()), c.bytes);
  }
  // "PK" with damaged data behind it is not read as plain bytes.
  WriteRaw(u"damaged", "PK\x03\x04 not really a zip");
  CQXFluxLecture reader(storage_.Get(), "damaged");
  EXPECT_EQ(reader.GetArchive(), nullptr);
  EXPECT_TRUE(FAILED(reader.status()));
}

// An empty stream is treated as plain data: there is an archive, but even a count cannot be read
// from it.
TEST_F(FluxTest, EmptyStreamGivesAnArchiveThatIsAtItsEnd) {
  WriteRaw(u"Empty", "");
  CQXFluxLecture reader(storage_.Get(), "Empty");
  ArchiveReader* a = reader.GetArchive();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->AtEnd());
  DWORD count;
  EXPECT_FALSE(a->ReadCount(&count));
}

TEST_F(FluxTest, MissingOrLockedStreamGivesNoArchive) {
  CQXFluxLecture missing(storage_.Get(), "Absent");
  EXPECT_EQ(missing.GetArchive(), nullptr);
  EXPECT_EQ(missing.data(), nullptr);

  WriteRaw(u"Busy", "abc");
  // This reader has to stay in scope, since its hold on the stream is what makes the second one
  // fail.
  CQXFluxLecture first(storage_.Get(), "Busy");
  ASSERT_NE(first.GetArchive(), nullptr);
  CQXFluxLecture second(storage_.Get(), "Busy");  // the first keeps it open exclusively
  EXPECT_EQ(second.GetArchive(), nullptr);
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(FluxTest, ClosingAWriterUsesNoFilesOfTheCurrentDirectory) {
  qx::test::TempDir cwd;
  std::string mine = "the user's own archive";
  ASSERT_TRUE(qx::test::WriteFile(cwd.File("data.zip"), mine));
  std::filesystem::path old = std::filesystem::current_path();
  // The current directory belongs to the whole process. No check stands between here and the
  // restore, so no failing ASSERT can return early and leave it changed.
  std::filesystem::current_path(cwd.path());
  HRESULT hr;
  {
    CQXFluxEcriture writer(storage_.Get(), "Content", 4096);
    writer.GetArchive()->WriteStringArray({"A", "B"});
    hr = writer.Close();
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(std::filesystem::exists(cwd.File("data.tmp")));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(cwd.File("data.zip")), mine);
  CQXFluxLecture reader(storage_.Get(), "Content");
  ASSERT_NE(reader.GetArchive(), nullptr);
  std::vector<std::string> back;
  ASSERT_TRUE(reader.GetArchive()->ReadStringArray(&back));
  EXPECT_EQ(back, (std::vector<std::string>{"A", "B"}));
}

// A writer that got no data still stores a ZIP, unlike the raw empty stream above, and the opener
// then gives no archive.
TEST_F(FluxTest, DestructorClosesAndAnEmptyWriterExpandsToNothing) {
  { CQXFluxEcriture writer(storage_.Get(), "Nothing", 4096); }
  EXPECT_EQ(ReadRaw(u"Nothing").substr(0, 2), "PK");
  CQXFluxLecture reader(storage_.Get(), "Nothing");
  EXPECT_EQ(reader.GetArchive(), nullptr);
  // S_FALSE is a success code, so FAILED(status()) would not notice this case; the null archive
  // does.
  EXPECT_EQ(reader.status(), S_FALSE);
}

TEST_F(FluxTest, ComponentNotRegisteredShowsTheMessageAndReadsOrWritesNothing) {
  // Written while the component is still registered, so the reader below finds a proper compressed
  // stream and fails only at creating the component.
  CQXFluxEcriture good(storage_.Get(), "Zipped", 16);
  good.GetArchive()->WriteString("texte");
  ASSERT_EQ(good.Close(), S_OK);

  qx::test::TempDir other;
  qx::test::UseFreshRegistry(other);  // nothing registered there
  CoFreeUnusedLibraries();            // forget the module found before
  {
    CQXFluxLecture reader(storage_.Get(), "Zipped");
    EXPECT_EQ(reader.GetArchive(), nullptr);
  }
  HRESULT hr;
  {
    CQXFluxEcriture writer(storage_.Get(), "Lost", 16);
    writer.GetArchive()->WriteString("texte");
    hr = writer.Close();
  }
  EXPECT_TRUE(FAILED(hr));
  // The result is "" and not "<missing>": the stream was created, but nothing was put in it.
  EXPECT_EQ(ReadRaw(u"Lost"), "");
  // One message comes from the reader and one from the writer, in that order.
  EXPECT_EQ(messages_.texts,
            (std::vector<std::string>{"CoCreateInstance fail on CLSID_QXZipUnzip",
                                      "CoCreateInstance fail on CLSID_QXZipUnzip"}));
}

TEST_F(FluxTest, WriterOnAStorageThatCannotTakeTheStreamReportsTheFailure) {
  ComPtr<IStorage> sub;
  ASSERT_EQ(
      storage_->CreateStorage(u"Taken", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.Put()),
      S_OK);
  // A name of 32 characters is longer than an element name can be.
  CQXFluxEcriture writer(sub.Get(), "0123456789012345678901234567890123", 16);
  // The archive takes data although the stream cannot be made; the failure is reported by Close.
  writer.GetArchive()->WriteString("still accepted");
  EXPECT_TRUE(FAILED(writer.Close()));
  sub = nullptr;
  EXPECT_TRUE(messages_.texts.empty());
}

}  // namespace
