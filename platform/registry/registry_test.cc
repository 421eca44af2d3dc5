/*
 * Runs the Win32-style registry calls and the qx::registry helpers against a registry file in a
 * temporary folder and checks both the status codes and the bytes on disk. The fixture points the
 * library at a fresh file before each of its tests; its small static helpers then write and read
 * values through raw key handles. Tests of persistence replace that file or switch QX_REGISTRY to
 * another path, so that the next call has to work from the file's content. The import, export and
 * COXRegistry tests go in through one interface and often check the result through another. The
 * two location tests use no fixture and set the environment variables themselves.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using qx::test::TempDir;

// The test framework builds a new fixture object for each test, so keys made in one test are not
// there in the next.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { qx::test::UseFreshRegistry(dir_); }

  // Creates the key with its missing parents, or opens it when it exists, and leaves the caller to
  // close the handle. A failure is recorded without ending the test, so later lines still run with
  // whatever handle came back.
  HKEY Create(const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, sam, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  // The size is in bytes and includes the terminator, which c_str() guarantees: u"gui" is stored
  // as (3 + 1) * 2 = 8 bytes.
  static LSTATUS SetSz(HKEY k, const char16_t* name, const std::u16string& v) {
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          DWORD((v.size() + 1) * 2));
  }
  static LSTATUS SetDword(HKEY k, const char16_t* name, DWORD v) {
    return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }
  static std::u16string GetSz(HKEY k, const char16_t* name, LSTATUS* status = nullptr) {
    char16_t buf[512];
    DWORD cb = sizeof buf, type = 0;
    LSTATUS st = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    if (status) *status = st;
    // Under 2 bytes there is no terminator to drop, and cb / 2 - 1 would wrap round to a huge
    // length.
    if (st != ERROR_SUCCESS || cb < 2) return u"<none>";
    return std::u16string(buf, cb / 2 - 1);
  }
  // Reads the fixture's own registry.reg by name, not the file QX_REGISTRY currently names; the
  // two differ once a test has switched the variable.
  std::string FileBytes() { return qx::test::ReadFileOrEmpty(dir_.File("registry.reg")); }

  TempDir dir_;
};

TEST_F(RegistryTest, CreateOpenAndDisposition) {
  HKEY k = nullptr;
  DWORD disp = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\Orvane", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  // The same key in another case and with one trailing backslash: it must be found again, which
  // the disposition proves, not created a second time.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\DORVALE\\orvane\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);

  // One trailing backslash was accepted above, but a leading or a doubled one is a bad path. An
  // empty path opens the root itself. The last two rows pass handle values that are neither one of
  // the three supported roots nor an open key.
  struct Case {
    HKEY root;
    const char16_t* path;
    LSTATUS expected;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"Software\\dorvale\\ORVANE", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"", ERROR_SUCCESS},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", ERROR_FILE_NOT_FOUND},
      {HKEY_CURRENT_USER, u"SOFTWARE\\Dorvale", ERROR_FILE_NOT_FOUND},  // roots are separate
      {HKEY_CLASSES_ROOT, u"SOFTWARE", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, u"\\SOFTWARE", ERROR_BAD_PATHNAME},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\\\Dorvale", ERROR_BAD_PATHNAME},
      {reinterpret_cast<HKEY>(uintptr_t(0x80000003)), u"X", ERROR_INVALID_HANDLE},
      {reinterpret_cast<HKEY>(uintptr_t(12345)), u"X", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy, so the null check below proves that a failed open clears the
    // output handle.
    HKEY r = reinterpret_cast<HKEY>(uintptr_t(1));
    // The message narrows the path unit by unit, which works because the paths in the table are
    // plain ASCII.
    EXPECT_EQ(RegOpenKeyExW(c.root, c.path, 0, KEY_READ, &r), c.expected)
        << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    if (c.expected == ERROR_SUCCESS)
      EXPECT_EQ(RegCloseKey(r), ERROR_SUCCESS);
    else
      EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(12345))), ERROR_INVALID_HANDLE);
  // Closing a predefined root succeeds, so callers need not treat roots differently from opened
  // keys.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryValueSizesAndCodes) {
  HKEY k = Create(u"SOFTWARE\\Dorvale");
  ASSERT_EQ(SetSz(k, u"INDEX_PATH", u"C:\\Orvane\\Index\\"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"PROXIMITE_FT", 7), ERROR_SUCCESS);

  DWORD type = 0, cb = 0;
  // Null data: the size, with the terminator.
  EXPECT_EQ(RegQueryValueExW(k, u"index_path", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // The path has 16 characters, so with its terminator it takes 17 * 2 = 34 bytes.
  EXPECT_EQ(cb, DWORD((16 + 1) * 2));
  // Too small: ERROR_MORE_DATA and the needed size.
  char16_t small[4];
  // `cb` is the buffer size on the way in and the value's size on the way out. Here 8 bytes are
  // offered for 34.
  cb = sizeof small;
  EXPECT_EQ(RegQueryValueExW(k, u"INDEX_PATH", nullptr, &type, reinterpret_cast<BYTE*>(small), &cb),
            ERROR_MORE_DATA);
  EXPECT_EQ(cb, DWORD(34));
  EXPECT_EQ(GetSz(k, u"Index_Path"), u"C:\\Orvane\\Index\\");

  DWORD d = 0;
  // Must be set again, since the last query left 34 in it, more than `d` can hold.
  cb = 4;
  EXPECT_EQ(RegQueryValueExW(k, u"PROXIMITE_FT", nullptr, &type, reinterpret_cast<BYTE*>(&d), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(d, 7u);

  EXPECT_EQ(RegQueryValueExW(k, u"MISSING", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  // A null name means the default value, which has not been set yet at this point.
  EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  DWORD reserved = 0;
  // The reserved argument must be null, even when it points to a zero.
  EXPECT_EQ(RegQueryValueExW(k, u"PROXIMITE_FT", &reserved, &type, nullptr, &cb),
            ERROR_INVALID_PARAMETER);
  // A data buffer without a size pointer is refused, since the call could not know how much fits.
  EXPECT_EQ(
      RegQueryValueExW(k, u"PROXIMITE_FT", nullptr, &type, reinterpret_cast<BYTE*>(&d), nullptr),
      ERROR_INVALID_PARAMETER);

  // The default value has the null or empty name.
  ASSERT_EQ(SetSz(k, nullptr, u"defaut"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u""), u"defaut");
  // Replacing a value keeps the name's first spelling and takes the new type.
  ASSERT_EQ(SetDword(k, u"index_PATH", 3), ERROR_SUCCESS);
  char16_t name[64];
  DWORD cch = 64;
  // Index 0 also shows that the replaced value keeps its place: INDEX_PATH was created first and
  // still comes before PROXIMITE_FT and the default value.
  ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"INDEX_PATH");
  EXPECT_EQ(type, DWORD(REG_DWORD));
  RegCloseKey(k);
}

// Uses two handles on one key, `w` with full access and `r` with read access, to show that rights
// belong to the handle and that deleting the key affects both.
TEST_F(RegistryTest, AccessRightsAndDeletion) {
  HKEY w = Create(u"SOFTWARE\\Dorvale\\shared");
  ASSERT_EQ(SetSz(w, u"GUI_PATH", u"gui"), ERROR_SUCCESS);
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\shared", 0, KEY_READ, &r),
            ERROR_SUCCESS);
  EXPECT_EQ(SetSz(r, u"GUI_PATH", u"other"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(r, u"GUI_PATH"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // Creating a subkey needs write access on the parent handle, whatever access is asked for the
  // new key.
  EXPECT_EQ(RegCreateKeyExW(r, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSz(r, u"GUI_PATH"), u"gui");

  // A key with subkeys cannot be deleted alone; the tree can.
  HKEY parent = Create(u"SOFTWARE\\Dorvale");
  // The parent part "shared" exists here, so the code reports the last component as not found.
  EXPECT_EQ(RegDeleteKeyW(parent, u"shared\\missing"), ERROR_FILE_NOT_FOUND);
  // Denied because "shared" is still below it; the root handle itself is not the obstacle.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale"), ERROR_ACCESS_DENIED);
  // A null subkey is an error here, unlike in RegDeleteTreeW below, where it means the key's own
  // content.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValueW(w, u"NOPE"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(w, u"gui_path"), ERROR_SUCCESS);
  // Succeeds although `w` and `r` are still open on the key; open handles do not hold it back.
  EXPECT_EQ(RegDeleteKeyW(parent, u"SHARED"), ERROR_SUCCESS);

  // Handles of the deleted key now fail on every use.
  LSTATUS st;
  GetSz(r, u"GUI_PATH", &st);
  EXPECT_EQ(st, ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(w, u"X", u"y"), ERROR_KEY_DELETED);
  HKEY again = nullptr;
  // An empty path means the handle's own key, so the deleted state is reported rather than a path
  // that was not found.
  EXPECT_EQ(RegOpenKeyExW(w, u"", 0, KEY_READ, &again), ERROR_KEY_DELETED);

  HKEY deep = Create(u"SOFTWARE\\Dorvale\\A\\B\\C");
  SetSz(deep, u"v", u"1");
  SetSz(parent, u"kept?", u"no");
  // Removes A together with B and C below it. `deep` still refers to C and is closed at the end
  // like the other handles.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\A"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\A", 0, KEY_READ, &again),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\A"), ERROR_FILE_NOT_FOUND);
  Create(u"SOFTWARE\\Dorvale\\Z");
  // A null subkey empties the key itself and keeps it.
  EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);
  // The value is gone along with subkey Z, while the open just below shows that Dorvale itself is
  // still there.
  EXPECT_EQ(GetSz(parent, u"kept?"), u"<none>");
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale", 0, KEY_READ, &again),
            ERROR_SUCCESS);
  for (HKEY h : {w, r, parent, deep, again}) RegCloseKey(h);
}

TEST_F(RegistryTest, EnumerationOrderAndBuffers) {
  HKEY k = Create(u"SOFTWARE\\Enum");
  // Created neither in sorted order nor in one case, so that sorting with or without regard to
  // case gives different results.
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"DELTA"}) {
    HKEY s = nullptr;
    ASSERT_EQ(RegCreateKeyExW(k, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(s);
  }
  // "z" is written before "a", so creation order and alphabetical order of the values differ.
  SetSz(k, u"z", u"last");
  SetDword(k, u"a", 1);
  std::vector<std::u16string> names;
  char16_t buf[32];
  for (DWORD i = 0;; ++i) {
    // Reset on each turn: the call takes the capacity in characters and replaces it with the
    // name's length without terminator, which would be too small a capacity for a longer name next
    // time.
    DWORD cch = 32;
    LSTATUS st = RegEnumKeyExW(k, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    names.emplace_back(buf, cch);
  }
  // Subkeys come sorted ignoring case; values in creation order.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"DELTA", u"gamma"}));
  DWORD cch = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(k, 0, buf, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD type = 0, cb = 0;
  cch = 32;
  // With no data buffer the call still reports the size: "last" takes (4 + 1) * 2 = 10 bytes.
  ASSERT_EQ(RegEnumValueW(k, 0, buf, &cch, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buf, cch), u"z");
  EXPECT_EQ(cb, 10u);
  BYTE tiny[2];
  cb = 2;
  cch = 32;
  // The name fits but the data does not. The call fails as a whole, yet `cb` still receives the 10
  // bytes needed.
  EXPECT_EQ(RegEnumValueW(k, 0, buf, &cch, nullptr, &type, tiny, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 10u);
  cch = 32;
  ASSERT_EQ(RegEnumValueW(k, 1, buf, &cch, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  cch = 32;
  // The key has two values, so index 2 is the first one past the end.
  EXPECT_EQ(RegEnumValueW(k, 2, buf, &cch, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY noEnum = nullptr;
  // KEY_SET_VALUE does not include the right to enumerate subkeys, so a handle that may write can
  // still be refused a listing.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum", 0, KEY_SET_VALUE, &noEnum),
            ERROR_SUCCESS);
  cch = 32;
  EXPECT_EQ(RegEnumKeyExW(noEnum, 0, buf, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(noEnum);
  RegCloseKey(k);
}

TEST_F(RegistryTest, AnsiFormsConvertWindows1252) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\xC9t\xE9", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // 14 characters in Windows-1252, one byte each, and the terminator: sizeof is 15. The byte 0x80
  // is the euro sign there, U+20AC in UTF-16, so widening bytes one to one would give the wrong
  // character.
  const char text[] = "Biblioth\xE8que \x80";
  ASSERT_EQ(RegSetValueExA(k, "Nom", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  // The wide side sees UTF-16, under the key name in any case.
  HKEY w = nullptr;
  // The last letter was created in lower case and is opened in upper case, so case folding has to
  // reach beyond ASCII.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\\u00C9T\u00C9", 0, KEY_READ, &w),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(w, u"NOM"), u"Biblioth\u00E8que \u20AC");
  // The ANSI side reads back its bytes, sizes counted in bytes.
  DWORD cb = 0, type = 0;
  ASSERT_EQ(RegQueryValueExA(w, "nom", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  // 15 bytes, although the same text takes 30 bytes for a caller of the wide form. The size must
  // be that of the converted text.
  EXPECT_EQ(cb, DWORD(sizeof text));
  char back[64];
  cb = sizeof back;
  ASSERT_EQ(RegQueryValueExA(w, "nom", nullptr, &type, reinterpret_cast<BYTE*>(back), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(back, cb), std::string(text, sizeof text));
  RegCloseKey(w);
  RegCloseKey(k);
}

// Writes values whose content is hard to hold in a text file, then reads them back from a copy, so
// that nothing can be answered from what the first file left in memory.
TEST_F(RegistryTest, EveryTypeSurvivesAFreshReadOfTheFile) {
  HKEY k = Create(u"SOFTWARE\\Types\\Sub");
  std::u16string expand = u"%SystemRoot%\\x";
  // The explicit length of 9 keeps the inner terminators: 3 + 1 + 3 + 1, and one more that ends
  // the list. Without it the string would stop after "one".
  std::u16string multi(u"one\0two\0\0", 9);
  std::string binary(200, '\0');
  // Multiples of 7 cut to one byte give 200 different values, zero among them, so a lost, swapped
  // or sign-extended byte shows up.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7);
  uint64_t q = 0x0123456789ABCDEFull;
  // Quotes and backslashes need escaping in the file. The final backslash matters most, since
  // unescaped it would swallow the closing quote.
  std::u16string quoted = u"a \"quoted\" C:\\path\\";
  ASSERT_EQ(SetSz(k, u"Str", quoted), ERROR_SUCCESS);
  // The same hard characters in a value name, paired with an empty string, which is stored as a
  // terminator alone.
  ASSERT_EQ(SetSz(k, u"Name \"with\" \\", u""), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueExW(k, u"Exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                     DWORD((expand.size() + 1) * 2)),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Multi", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(multi.data()), DWORD(multi.size() * 2)),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Bin", 0, REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()),
                           DWORD(binary.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8),
            ERROR_SUCCESS);
  // Null data is accepted with a size of 0, and the value exists with no bytes at all.
  ASSERT_EQ(RegSetValueExW(k, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k, u"D", 0xFFFFFFFFu), ERROR_SUCCESS);
  // A string with a line end cannot be a "..." line; it must still come back.
  ASSERT_EQ(SetSz(k, u"Lines", u"a\r\nb"), ERROR_SUCCESS);
  RegCloseKey(k);
  // A key without values has only its header line in the file and must still survive the reading.
  Create(u"SOFTWARE\\Types\\EmptyKey");

  std::string bytes = FileBytes();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Force a re-read: the same bytes in a file with a new identity.
  std::string copy = dir_.File("copy.reg");
  ASSERT_TRUE(qx::test::WriteFile(copy, bytes));
  // From here on the library works on the copy, while the fixture's registry.reg stays as it was
  // written.
  setenv("QX_REGISTRY", copy.c_str(), 1);

  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types\\Sub", 0, KEY_READ, &r),
            ERROR_SUCCESS);
  // Returns the exact stored bytes, terminators included, so the comparisons also catch a lost or
  // added terminator. The 1024 bytes are ample for the largest value, the 200 bytes of "Bin".
  auto raw = [&](const char16_t* name, DWORD* type) {
    std::string data(1024, '\0');
    DWORD cb = DWORD(data.size());
    EXPECT_EQ(RegQueryValueExW(r, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &cb),
              ERROR_SUCCESS);
    data.resize(cb);
    return data;
  };
  // Adds no terminator of its own: callers append u'\0' for plain strings, while `multi` already
  // contains its own.
  auto bytesOf = [](const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  };
  DWORD t;
  EXPECT_EQ(raw(u"Str", &t), bytesOf(quoted + u'\0'));
  EXPECT_EQ(t, DWORD(REG_SZ));
  EXPECT_EQ(raw(u"NAME \"WITH\" \\", &t), bytesOf(std::u16string(1, u'\0')));
  EXPECT_EQ(raw(u"Exp", &t), bytesOf(expand + u'\0'));
  EXPECT_EQ(t, DWORD(REG_EXPAND_SZ));
  EXPECT_EQ(raw(u"Multi", &t), bytesOf(multi));
  EXPECT_EQ(t, DWORD(REG_MULTI_SZ));
  EXPECT_EQ(raw(u"Bin", &t), binary);
  EXPECT_EQ(t, DWORD(REG_BINARY));
  EXPECT_EQ(raw(u"Q", &t), std::string(reinterpret_cast<const char*>(&q), 8));
  EXPECT_EQ(t, DWORD(REG_QWORD));
  EXPECT_EQ(raw(u"Empty", &t), "");
  EXPECT_EQ(raw(u"D", &t), std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_EQ(raw(u"Lines", &t), bytesOf(std::u16string(u"a\r\nb") + u'\0'));
  // However the file holds a string with line ends, the value must come back as REG_SZ and not as
  // binary.
  EXPECT_EQ(t, DWORD(REG_SZ));
  RegCloseKey(r);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types\\EmptyKey", 0, KEY_READ, &r),
            ERROR_SUCCESS);
  RegCloseKey(r);
}

TEST_F(RegistryTest, FileIsWrittenAsTheRegistryEditorExports) {
  HKEY k = Create(u"SOFTWARE\\Dorvale");
  SetSz(k, u"DATA_PATH", u"C:\\Data\\");
  SetDword(k, u"N", 10);
  std::string bin(30, '\xAB');
  RegSetValueExW(k, u"B", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bin.data()),
                 DWORD(bin.size()));
  RegCloseKey(k);
  std::string bytes = FileBytes();
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Leaves out the 2-byte mark at the start and copies the rest into UTF-16 units, since a byte
  // string need not be aligned for reading them directly.
  std::u16string t((bytes.size() - 2) / 2, u'\0');
  std::memcpy(t.data(), bytes.data() + 2, t.size() * 2);
  // The intermediate key SOFTWARE gets its own section, backslashes are doubled in values but not
  // in key names, and 10 becomes 0000000a. The 30 bytes of "B" are folded after 23: 8 characters
  // of prefix, 23 * 3 for the bytes and the backslash make 78. The other 7 follow on an indented
  // line.
  EXPECT_EQ(t,
            u"Windows Registry Editor Version 5.00\r\n\r\n"
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale]\r\n"
            u"\"DATA_PATH\"=\"C:\\\\Data\\\\\"\r\n"
            u"\"N\"=dword:0000000a\r\n"
            u"\"B\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\r\n"
            u"  ab,ab,ab,ab,ab,ab,ab\r\n\r\n");
}

// A file as the Windows registry editor exports it: UTF-16LE, BOM, CRLF,
// hex lines folded with "\" and indented continuations.
TEST_F(RegistryTest, ImportsWindowsEditorExport) {
  std::u16string t =
      u"Windows Registry Editor Version 5.00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale\\Orvane]\r\n"
      u"\"INDEX_PATH\"=\"C:\\\\Program Files\\\\Orvane\\\\Index\\\\\"\r\n"
      u"\"LANGUAGE\"=\"Fran\u00E7ais\"\r\n"
      u"\"PROXIMITE_FT\"=dword:00000005\r\n"
      u"@=\"d\u00E9faut\"\r\n"
      u"\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
      u"  00,25,00,00,00\r\n"
      u"\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      u"\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      u"\r\n"
      u"; a comment\r\n"
      u"[HKEY_CLASSES_ROOT\\QXIndex3.QXIndexManager3\\CLSID]\r\n"
      u"@=\"{6C879914-3B7F-11D4-9660-0060085DA2BC}\"\r\n"
      u"\r\n";
  // The units are appended as they lie in memory, which is UTF-16LE only on a little-endian
  // machine.
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(t.data()), t.size() * 2);
  std::string file = dir_.File("export.reg");
  ASSERT_TRUE(qx::test::WriteFile(file, bytes));
  std::string error;
  ASSERT_TRUE(qx::registry::ImportFile(file, &error)) << error;

  COXRegistry reg;
  ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Orvane"));
  std::string s;
  EXPECT_TRUE(reg.GetValue("INDEX_PATH", &s));
  EXPECT_EQ(s, "C:\\Program Files\\Orvane\\Index\\");
  EXPECT_TRUE(reg.GetValue("LANGUAGE", &s));
  // The literal is split because a hex escape takes as many hex digits as follow, and the "a" of
  // "ais" would become part of it. The "f" of "faut" below has the same problem.
  EXPECT_EQ(s,
            "Fran\xE7"
            "ais");
  // An empty name reads the default value, written as @= in the file.
  EXPECT_TRUE(reg.GetValue("", &s));
  EXPECT_EQ(s,
            "d\xE9"
            "faut");
  EXPECT_TRUE(reg.GetValue("Path", &s));  // REG_EXPAND_SZ reads as text too
  EXPECT_EQ(s, "%SystemRoot%");
  DWORD d = 0;
  EXPECT_TRUE(reg.GetValue("PROXIMITE_FT", &d));
  EXPECT_EQ(d, 5u);
  EXPECT_FALSE(reg.GetValue("PROXIMITE_FT", &s));  // wrong type
  // The type is checked in both directions: a string is not parsed as a number, just as a number
  // is not turned into text.
  EXPECT_FALSE(reg.GetValue("INDEX_PATH", &d));
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"QXIndex3.QXIndexManager3\\CLSID", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, nullptr), u"{6C879914-3B7F-11D4-9660-0060085DA2BC}");
  RegCloseKey(k);
}

// Imports the same content in three encodings. The keys to delete are made only once, so the
// second and third rounds find them already gone, and deleting what is not there must not fail the
// import.
TEST_F(RegistryTest, ImportsUtf8AndRegedit4WithDeletions) {
  HKEY k = Create(u"SOFTWARE\\Old");
  SetSz(k, u"gone", u"x");
  SetSz(k, u"stays", u"y");
  RegCloseKey(k);
  Create(u"SOFTWARE\\Doomed\\Child");

  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"utf-8 with BOM",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"Nom\"=\"caf\xC3\xA9\"\r\n"
       "\"Exp\"=hex(2):41,00,00,00\r\n"},
      {"utf-8 without BOM, LF",
       "Windows Registry Editor Version 5.00\n\n[HKLM\\SOFTWARE\\New]\n\"Nom\"=\"caf\xC3\xA9\"\n"
       "\"Exp\"=hex(2):41,00,00,00\n"},
      // REGEDIT4 is ANSI text and its hex strings are 8-bit.
      {"regedit4",
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\r\n\"Nom\"=\"caf\xE9\"\r\n"
       "\"Exp\"=hex(2):41,00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string file = dir_.File("in.reg");
    // The added lines end in LF even after CRLF text, so mixed line ends must be accepted. The
    // value under the deleted key must be skipped: applying it would bring Doomed back, which the
    // last check of the loop would notice.
    ASSERT_TRUE(qx::test::WriteFile(
        file, c.bytes + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Doomed]\n\"ignored\"=\"x\"\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n\"gone\"=-\n\"never\"=-\n"
                        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NotThere]\n"));
    std::string error;
    ASSERT_TRUE(qx::registry::ImportFile(file, &error)) << error;
    COXRegistry reg;
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"));
    std::string s;
    EXPECT_TRUE(reg.GetValue("Nom", &s));
    // The two UTF-8 files hold the last letter as two bytes and REGEDIT4 as one, yet each must
    // read back as the single Windows-1252 byte.
    EXPECT_EQ(s, "caf\xE9");
    EXPECT_TRUE(reg.GetValue("Exp", &s));
    EXPECT_EQ(s, "A");
    // Reuses the object while New is still open; Open closes the earlier key first.
    ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old"));
    EXPECT_FALSE(reg.GetValue("gone", &s));
    EXPECT_TRUE(reg.GetValue("stays", &s));
    EXPECT_FALSE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed"));
    // The object had Old open just before. A failed Open leaves it closed and does not keep the
    // former key.
    EXPECT_FALSE(reg.IsOpen());
  }
}

TEST_F(RegistryTest, BadImportChangesNothing) {
  HKEY k = Create(u"SOFTWARE\\Keep");
  SetSz(k, u"v", u"1");
  RegCloseKey(k);
  std::string before = FileBytes();
  struct Case {
    std::string bytes;
    const char* where;  // expected in the error text
  } cases[] = {
      {"", "empty"},
      {"Not a registry\r\n", "line 1"},
      {"REGEDIT4\r\n\"v\"=\"outside\"\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n\"v\"=\"2\"\r\n\"w\"=dword:xyz\r\n",
       "line 4"},
      {"REGEDIT4\r\n[HKEY_USERS\\X]\r\n", "line 2"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:01,zz\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:01,\\\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"unterminated\r\n", "line 3"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A\r\n", "line 2"},
      {std::string("\xFF\xFEW\x00\x00", 5), "odd"},
  };
  for (const Case& c : cases) {
    std::string file = dir_.File("bad.reg");
    ASSERT_TRUE(qx::test::WriteFile(file, c.bytes));
    std::string error;
    EXPECT_FALSE(qx::registry::ImportFile(file, &error)) << c.bytes;
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
  }
  // A null error pointer must be tolerated on the failing path too.
  EXPECT_FALSE(qx::registry::ImportFile(dir_.File("missing.reg"), nullptr));
  // One comparison after the loop covers every row, since a change made by any of them would still
  // be in the file.
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(RegistryTest, DamagedRegistryFileGivesErrorsAndIsNotOverwritten) {
  HKEY k = Create(u"SOFTWARE\\Keep");
  // The length of 4 keeps the zero bytes, giving two UTF-16 units after the mark: well encoded,
  // but not a registry file.
  std::string damaged = "\xFF\xFE" + std::string("[\0H\0", 4);  // no header
  ASSERT_TRUE(qx::test::WriteFile(dir_.File("registry.reg"), damaged));
  HKEY r = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &r), ERROR_BADDB);
  // `k` was opened while the file was still good. A write through it must read the file first and
  // refuse, or it would replace content that someone might still recover.
  EXPECT_EQ(SetSz(k, u"v", u"1"), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &r,
                            nullptr),
            ERROR_BADDB);
  std::string error;
  EXPECT_FALSE(qx::registry::CheckFile(&error));
  EXPECT_NE(error.find("header"), std::string::npos) << error;
  std::string text;
  EXPECT_FALSE(qx::registry::ExportText("", &text));
  // The refused write and the refused key creation above left the damaged bytes exactly as they
  // were.
  EXPECT_EQ(FileBytes(), damaged);

  // Truncated in the middle of a folded line.
  ASSERT_TRUE(qx::test::WriteFile(dir_.File("registry.reg"),
                                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\"));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, KEY_READ, &r), ERROR_BADDB);
  // Repaired by someone: usable again at once.
  ASSERT_TRUE(qx::test::WriteFile(dir_.File("registry.reg"),
                                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\n"));
  EXPECT_TRUE(qx::registry::CheckFile(nullptr));
  // The handle from before the damage works again without being reopened, now that the file
  // contains its key.
  EXPECT_EQ(SetSz(k, u"v", u"1"), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, ChangesByAnotherWriterAreSeen) {
  HKEY k = Create(u"SOFTWARE\\Shared");
  SetSz(k, u"v", u"mine");
  // Someone else replaces the file (as a second process would).
  ASSERT_TRUE(qx::test::WriteFile(dir_.File("registry.reg"),
                                  "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared]\r\n\"v\"="
                                  "\"theirs\"\r\n\"w\"=\"new\"\r\n"));
  // The open handle shows the new content at once; it is not tied to the values seen when it was
  // opened.
  EXPECT_EQ(GetSz(k, u"v"), u"theirs");
  EXPECT_EQ(GetSz(k, u"w"), u"new");
  // Our next write starts from their content.
  SetSz(k, u"x", u"ours");
  setenv("QX_REGISTRY", dir_.File("registry.reg").c_str(), 1);
  // "w" came only from the other writer. Finding it after our own write shows that the write added
  // to their content instead of putting back an older state.
  EXPECT_EQ(GetSz(k, u"w"), u"new");
  EXPECT_EQ(GetSz(k, u"x"), u"ours");
  RegCloseKey(k);
}

// Each write changes the whole file, so two processes that read, change and write without a common
// lock would drop each other's values. Every value has its own name, so a lost write shows as a
// lower count.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  Create(u"SOFTWARE\\Race");
  const int kPerChild = 40;
  pid_t pids[2];
  for (int c = 0; c < 2; ++c) {
    pids[c] = fork();
    ASSERT_GE(pids[c], 0);
    if (pids[c] == 0) {
      HKEY k = nullptr;
      // A child must leave through _exit: returning would let it carry on with the test run and
      // destroy objects it shares by copy with the parent. Status 3 means that the open failed, 4
      // that a write did.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_ALL_ACCESS, &k)) _exit(3);
      for (int i = 0; i < kPerChild; ++i) {
        // Two digits after the child's letter: the first child writes "a00" to "a39", the second
        // "b00" to "b39".
        std::u16string name = (c ? u"b" : u"a") + std::u16string(1, char16_t(u'0' + i / 10)) +
                              std::u16string(1, char16_t(u'0' + i % 10));
        if (SetDword(k, name.c_str(), DWORD(i)) != ERROR_SUCCESS) _exit(4);
      }
      _exit(0);
    }
  }
  // Both children must have ended before the values are counted, or writes still under way would
  // look like lost ones.
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
  int count = 0;
  char16_t name[16];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 16;
    if (RegEnumValueW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++count;
  }
  // 40 values from each of the two children, 80 in all.
  EXPECT_EQ(count, 2 * kPerChild);
  RegCloseKey(k);
}

// Four threads write through the one handle `k`, while each also opens, reads and closes handles
// of its own, so the handle table and the file content are both used at the same time.
TEST_F(RegistryTest, ThreadsSharingHandlesLoseNothing) {
  HKEY k = Create(u"SOFTWARE\\Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([k, t] {
      for (int i = 0; i < 10; ++i) {
        std::u16string name =
            u"t" + std::u16string(1, char16_t(u'0' + t)) + std::u16string(1, char16_t(u'0' + i));
        EXPECT_EQ(SetDword(k, name.c_str(), DWORD(i)), ERROR_SUCCESS);
        HKEY r = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Threads", 0, KEY_READ, &r),
                  ERROR_SUCCESS);
        // 99 is outside the written range of 0 to 9, so a query that succeeds without filling in
        // the data is noticed.
        DWORD v = 99, cb = 4;
        EXPECT_EQ(
            RegQueryValueExW(r, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
            ERROR_SUCCESS);
        EXPECT_EQ(v, DWORD(i));
        EXPECT_EQ(RegCloseKey(r), ERROR_SUCCESS);
      }
    });
  // Joined before counting, and before `k` is closed, since the threads use that handle until they
  // end.
  for (auto& th : threads) th.join();
  DWORD count = 0;
  char16_t name[16];
  // `count` is both the next index to ask for and the number found so far. The capacity is reset
  // in the loop's last clause because each call overwrites it.
  for (DWORD cch = 16;
       RegEnumValueW(k, count, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       cch = 16)
    ++count;
  EXPECT_EQ(count, 40u);
  RegCloseKey(k);
}

TEST_F(RegistryTest, ExportTextOfOneKeyOrEverything) {
  HKEY k = Create(u"SOFTWARE\\Dorvale\\shared");
  SetSz(k, u"GUI_PATH", u"C:\\Gui\\");
  RegCloseKey(k);
  Create(u"SOFTWARE\\Other");
  std::string text;
  ASSERT_TRUE(qx::registry::ExportText("hklm\\software\\DORVALE", &text));
  // The short lower-case root is written out in full and the key names appear as they were
  // created, not as they were asked for. Only Dorvale and its subkey are there: neither the parent
  // SOFTWARE nor the neighbour Other gets a section.
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale\\shared]\n"
            "\"GUI_PATH\"=\"C:\\\\Gui\\\\\"\n\n");
  ASSERT_TRUE(qx::registry::ExportText("", &text));
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"), std::string::npos);
  EXPECT_FALSE(qx::registry::ExportText("HKLM\\SOFTWARE\\Missing", &text));
  // An unknown root fails just as a key that does not exist.
  EXPECT_FALSE(qx::registry::ExportText("HKEY_USERS\\X", &text));
}

TEST(RegistryKeyText, SplitRootKeyTakesEveryRootSpelling) {
  // A root alone and a root with one trailing backslash both give an empty rest. The last row
  // shows the UTF-8 input converted to UTF-16. No registry is needed, as the text is split without
  // looking the key up.
  const struct {
    const char* text;
    HKEY root;
    const char16_t* sub;
  } kCases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale"},
      {"hklm\\Software", HKEY_LOCAL_MACHINE, u"Software"},
      {"HKCR\\CLSID\\{X}", HKEY_CLASSES_ROOT, u"CLSID\\{X}"},
      {"hkey_classes_root", HKEY_CLASSES_ROOT, u""},
      {"HKCU\\", HKEY_CURRENT_USER, u""},
      {"HKEY_CURRENT_USER\\Caf\xC3\xA9", HKEY_CURRENT_USER, u"Caf\u00E9"},
  };
  for (const auto& c : kCases) {
    HKEY root = nullptr;
    std::u16string sub = u"unchanged";
    ASSERT_TRUE(qx::registry::SplitRootKey(c.text, &root, &sub)) << c.text;
    EXPECT_EQ(root, c.root) << c.text;
    EXPECT_EQ(sub, c.sub) << c.text;
  }
  // "HKLMX" shows that the whole first component must match, not just its beginning. A leading
  // backslash makes that component empty, so it is refused as well.
  for (const char* bad : {"", "HKEY_USERS\\X", "HKLMX\\Y", "\\HKLM\\Y"}) {
    HKEY root = nullptr;
    std::u16string sub = u"unchanged";
    EXPECT_FALSE(qx::registry::SplitRootKey(bad, &root, &sub)) << bad;
    EXPECT_EQ(root, nullptr) << bad;
    EXPECT_EQ(sub, u"unchanged") << bad;
  }
}

TEST_F(RegistryTest, COXRegistryReadsAndWritesSettings) {
  COXRegistry reg;
  std::string s;
  DWORD d = 0;
  EXPECT_FALSE(reg.GetValue("X", &s));  // closed
  EXPECT_FALSE(reg.SetValue("X", "y"));
  // Without `create` a key that does not exist stays so; the next line makes it together with its
  // parent.
  EXPECT_FALSE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Shared"));
  ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Shared", KEY_ALL_ACCESS, true));
  EXPECT_TRUE(reg.SetValue("GUI_PATH", "C:\\Interface\\"));
  EXPECT_TRUE(reg.SetValue("bIndexDecompresse", DWORD(1)));
  reg.Close();
  EXPECT_FALSE(reg.IsOpen());

  ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared"));
  EXPECT_TRUE(reg.GetValue("GUI_PATH", &s));
  EXPECT_EQ(s, "C:\\Interface\\");
  EXPECT_TRUE(reg.GetValue("bindexdecompresse", &d));
  EXPECT_EQ(d, 1u);
  // Open asked for KEY_READ by default, so changes through this object fail until it is opened
  // again with more access.
  EXPECT_FALSE(reg.SetValue("GUI_PATH", "read-only"));
  EXPECT_FALSE(reg.DeleteValue("GUI_PATH"));
  ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS));
  EXPECT_TRUE(reg.DeleteValue("GUI_PATH"));
  // The value is already gone, so deleting it a second time reports failure.
  EXPECT_FALSE(reg.DeleteValue("GUI_PATH"));
  // A recognisable text proves that a failed read leaves the caller's string alone, so a default
  // set beforehand survives.
  s = "unchanged";
  EXPECT_FALSE(reg.GetValue("GUI_PATH", &s));
  EXPECT_EQ(s, "unchanged");
}

// QX_REGISTRY names the file itself, whereas XDG_CONFIG_HOME and HOME only give the folder under
// which qxindex/registry.reg is placed. The path has to be worked out on each call, as the
// variables change between calls in one process.
TEST(RegistryLocation, EnvironmentVariablesChooseTheFile) {
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  std::string saved = getenv("QX_REGISTRY") ? getenv("QX_REGISTRY") : "";
  setenv("QX_REGISTRY", "/x/reg.reg", 1);
  EXPECT_EQ(qx::registry::FilePath(), "/x/reg.reg");
  unsetenv("QX_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(qx::registry::FilePath(), "/cfg/qxindex/registry.reg");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(qx::registry::FilePath(), "/home/u/.config/qxindex/registry.reg");
  if (!saved.empty()) setenv("QX_REGISTRY", saved.c_str(), 1);
}

TEST(RegistryLocation, FirstWriteCreatesTheFolders) {
  TempDir dir;
  // Neither "deep" nor "er" exists yet, so the first write has two levels of folders to make.
  std::string file = dir.File("deep/er/registry.reg");
  setenv("QX_REGISTRY", file.c_str(), 1);
  HKEY k = nullptr;
  // Reading a missing file is an empty registry.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // Creating a key is enough to write the file, even with no value set.
  EXPECT_FALSE(qx::test::ReadFileOrEmpty(file).empty());
}

}  // namespace
