// qxindex serve's server on a small installation made with the index
// builder and searched through the module: what the HTTP API answers is
// what the requests library answers in process, byte for byte, from many
// clients at once and through a pool smaller than the crowd; the loading
// and failed states; the page's files; and the checks of parameters at the
// edge (UTF-8, Windows-1252, names, numbers).
#include <gtest/gtest.h>
#include <httplib.h>
#include <qx/com.h>
#include <qx/qxindex3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"
#include "tools/requests/requests.h"
#include "tools/serve/params.h"
#include "tools/serve/server.h"

namespace {

namespace rq = qx::requests;
using qx::com::ComPtr;
using qx::serve::ApiError;

// ---- Parameters ------------------------------------------------------------------

TEST(Params, TextIsUtf8OfWindows1252WithoutControlsWithinItsLength) {
  struct Case {
    std::string in;
    // Every accepted or refused text is held against a limit of 10 characters, which the last rows
    // meet exactly, pass by one, and meet with 20 bytes of UTF-8.
    const char* code;   // null: accepted
    std::string ansi;   // when accepted
  } cases[] = {
      {"cheval", nullptr, "cheval"},
      {"\xC3\xA9" "cole", nullptr, "\xE9" "cole"},           // é
      {"\xE2\x82\xAC", nullptr, "\x80"},                      // €, 0x80 in Windows-1252
      {"\xC5\x93" "uf", nullptr, "\x9C" "uf"},                // œ
      {"", nullptr, ""},
      {"\xFF", "bad_utf8", ""},
      {"caf\xC3", "bad_utf8", ""},                           // cut short
      {"\xC0\xAF", "bad_utf8", ""},                          // overlong "/"
      {"\xE0\x80\xAF", "bad_utf8", ""},                      // overlong, 3 bytes
      {"\xED\xA0\x80", "bad_utf8", ""},                      // a surrogate
      {"\xF4\x90\x80\x80", "bad_utf8", ""},                  // beyond U+10FFFF
      {"\x80", "bad_utf8", ""},                              // a lone continuation
      {"\xE2\x98\x83", "not_windows_1252", ""},              // ☃
      {"\xF0\x9F\x90\xB4", "not_windows_1252", ""},          // 🐴
      {"\xC4\x80", "not_windows_1252", ""},                  // Ā
      {std::string("a\0b", 3), "control_character", ""},
      {"a\tb", "control_character", ""},
      {"\x7F", "control_character", ""},
      {"\xC2\x81", "control_character", ""},                 // C1, though 1252 maps 0x81 to it
      {std::string(10, 'a'), nullptr, std::string(10, 'a')},
      {std::string(11, 'a'), "too_long", ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", nullptr,
       std::string(10, '\xE9')},                             // characters, not bytes
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the rows expecting "" show that the output is cleared and not
    // merely left alone.
    std::string ansi = "junk";
    ApiError e;
    bool ok = qx::serve::Utf8ToWindows1252(c.in, 10, "q", &ansi, &e);
    if (!c.code) {
      EXPECT_TRUE(ok) << c.in << ": " << e.message;
      EXPECT_EQ(ansi, c.ansi) << c.in;
    } else {
      EXPECT_FALSE(ok) << c.in;
      EXPECT_EQ(e.code, c.code) << c.in;
      EXPECT_EQ(e.status, 400);
      // rfind with position 0 asks whether the message starts with "q : ", the name passed as
      // `what`.
      EXPECT_EQ(e.message.rfind("q : ", 0), 0u) << e.message;
    }
  }
}

TEST(Params, NamesAreKnownAndSingleNumbersAreDigitsInRange) {
  qx::serve::Params p;
  ApiError e;
  EXPECT_FALSE(p.Read({{"q", "a"}, {"limt", "3"}}, {"q", "limit"}, &e));
  EXPECT_EQ(e.code, "unknown_parameter");
  EXPECT_NE(e.message.find("limt"), std::string::npos);
  EXPECT_FALSE(p.Read({{"q", "a"}, {"q", "b"}}, {"q"}, &e));
  EXPECT_EQ(e.code, "repeated_parameter");
  // The name is itself invalid UTF-8. The error must stay unknown_parameter, not the bad_utf8 that
  // Read's inner conversion of the name produces on the way.
  EXPECT_FALSE(p.Read({{"\xFF\xFE", "a"}}, {"q"}, &e));
  EXPECT_EQ(e.code, "unknown_parameter");
  EXPECT_EQ(e.message.find('\xFF'), std::string::npos) << "the message stays UTF-8";

  // A want of -1 marks a text that must be refused. Leading zeros are accepted, so "007" is 7,
  // while signs, spaces, exponents and the empty text are not digits.
  const std::pair<const char*, long> numbers[] = {
      {"0", 0}, {"7", 7}, {"255", 255}, {"007", 7}, {"256", -1}, {"-1", -1}, {"+4", -1},
      {" 4", -1}, {"4 ", -1}, {"4x", -1}, {"", -1}, {"1e2", -1}, {"9999999999", -1}};
  for (const auto& [text, want] : numbers) {
    ASSERT_TRUE(p.Read({{"n", text}}, {"n"}, &e));
    long v = -99;
    bool ok = p.Number("n", 0, 255, 1, &v, &e);
    EXPECT_EQ(ok, want >= 0) << "'" << text << "'";
    if (want >= 0) EXPECT_EQ(v, want) << text;
    else EXPECT_EQ(e.code, "bad_number") << text;
  }
  // With nothing given, Number succeeds with its fallback, and Text fails or succeeds according to
  // `required` alone.
  ASSERT_TRUE(p.Read({}, {"n", "q"}, &e));
  long v = 0;
  EXPECT_TRUE(p.Number("n", 0, 9, 5, &v, &e));
  EXPECT_EQ(v, 5) << "absent: the fallback";
  std::string text;
  EXPECT_FALSE(p.Text("q", 10, true, &text, &e));
  EXPECT_EQ(e.code, "missing_parameter");
  EXPECT_TRUE(p.Text("q", 10, false, &text, &e));
}

// ---- The server on an installation --------------------------------------------------

const char kRoot[] = "SOFTWARE\\ServeTest";

// Keyword lines: text, base, idl, content, world, attributes, category.
std::string Keywords() {
  std::string lines = "#qxindex paged chaine senspertinence\n";
  const char* words[] = {"cheval", "chevaux", "école", "écolier", "côte", "cote", "île"};
  // Ids run on across the words, 30 for each: cheval has 1 to 30, chevaux 31 to 60, and so on up
  // to île with 181 to 210. Id 1 gets base 1, world 2 and category 1. Labels must cover the same
  // ids, or hits would lack a label or title.
  int id = 1;
  for (const char* w : words)
    for (int k = 0; k < 30; ++k, ++id)
      lines += std::string(w) + "\t" + std::to_string(id % 2) + "\t" + std::to_string(id) + "\t" +
               std::to_string(id) + "\t" + std::to_string(1 << (id % 3)) + "\t0\t" +
               std::to_string(id % 5) + "\n";
  return lines;
}

// Label or title records of every article: "<idl>\x03<text> <idl>".
std::string Labels(const char* text) {
  // The text given to the builder holds the four characters \x03 as an escape, not the control
  // byte itself. The base is id % 2, as in Keywords, so that each hit finds its label and title
  // under the same base and id.
  std::string lines = "#qxindex paged baseid chaine\n";
  for (int id = 1; id <= 210; ++id)
    lines += std::to_string(id % 2) + "\t" + std::to_string(id) + "\t" + std::to_string(id) +
             "\\x03" + text + " " + std::to_string(id) + "\n";
  return lines;
}

// The installation is made once for the suite and shared by its tests through dir_, while each
// test creates its own manager and server. What one test's Load leaves on disk is therefore seen
// by the tests after it.
class ServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qx::test::TempDir;
    // The fresh registry has to be in place before the modules register and the settings are
    // written, so that all of them land in it.
    qx::test::UseFreshRegistry(*dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
      // The registry values carry the trailing slash, whereas the builder further down is given
      // the same folder without it.
      std::string folder = dir_->File(name) + "/";
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(root.SetValue(name, folder));
    }
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_->path() + "/"));
    // The order of the lines gives the base numbers: UN is base 0 and DEUX is base 1, the two
    // values of id % 2 used in the records.
    ASSERT_TRUE(qx::test::WriteFile(dir_->File("DATA_PATH") + "/Bases.txt", "UN\r\nDEUX\r\n"));
    qx::builder::Options options;
    options.pageSize = 1024;
    std::vector<std::string> errors;
    const std::string out = dir_->File("LIVR_INDEX_PATH");
    ASSERT_TRUE(qx::builder::BuildText("ALL_KEYWORD.IDXDP2.txt", Keywords(), out, options,
                                       &errors));
    ASSERT_TRUE(qx::builder::BuildText("ALL_Libelle.IDXDP2.txt", Labels("libellé"), out,
                                       options, &errors));
    ASSERT_TRUE(qx::builder::BuildText("ALL_Titre.IDXDP2.txt", Labels("titre é"), out,
                                       options, &errors));
    // The merge's messages (no MEDICAL base, no lexicon) are not the subject.
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
  }
  static void TearDownTestSuite() {
    // The sink is removed before the folder is deleted, so no later test inherits the silent one
    // set for this suite.
    qx::ui::SetMessageSink(nullptr, nullptr, nullptr);
    delete dir_;
    dir_ = nullptr;
  }

  static ComPtr<IQXIndexManager5> NewManager() {
    ComPtr<IQXIndexManager5> m;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // the pointer.
    EXPECT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXIndexManager5, m.PutVoid()),
              S_OK);
    // The string passed in stays the caller's, as COM has it for input parameters, hence the free
    // after the call.
    BSTR root = qx::com::AnsiToBstr(kRoot);
    m->put_RegistryRoot(root);
    SysFreeString(root);
    return m;
  }
  // Loading goes through the manager's IPersistFile interface. The tests call it separately from
  // NewManager because some of them need a server on a manager that is not loaded yet.
  static HRESULT Load(IQXIndexManager5* m) {
    ComPtr<IPersistFile> file;
    if (FAILED(m->QueryInterface(IID_IPersistFile, file.PutVoid()))) return E_FAIL;
    return file->Load(u"Index.cat", 0);
  }

  // A server on `m`, serving on a thread of its own until the object dies.
  struct Running {
    qx::serve::Server server;
    std::thread thread;
    Running(IQXIndexManager5* m, const qx::serve::Options& o) : server(m, o) {
      std::string why;
      // Port 0 lets the system choose a free one. Binding is done before the thread starts, so
      // port() is known and clients can connect as soon as the constructor returns.
      EXPECT_TRUE(server.Bind("127.0.0.1", 0, &why)) << why;
      thread = std::thread([this] { server.Serve(); });
    }
    ~Running() {
      // Stop makes Serve return and the join waits for that; only then may the server member be
      // destroyed. Tests declare the manager before Running, so the server is gone before the
      // manager is released.
      server.Stop();
      thread.join();
    }
    httplib::Result Get(const std::string& path) const {
      // A client of its own for each call lets many threads call Get at once, and closes the
      // connection afterwards so that the worker serving it becomes free. The long timeout covers
      // the wait behind a small pool.
      httplib::Client c("127.0.0.1", server.port());
      c.set_read_timeout(60, 0);
      return c.Get(path.c_str());
    }
  };

  static inline qx::test::TempDir* dir_ = nullptr;
};

// Every byte of q outside letters and digits as %HH, as a form sends it.
std::string Url(const std::string& q, const char* more = "") {
  std::string out = "/api/search?q=";
  // Taken as unsigned char because isalnum is undefined for negative values, which the bytes of é
  // would be where char is signed. "é" becomes %C3%A9 and a space %20.
  for (unsigned char c : q) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
  }
  // `more` is appended unescaped, so it can carry further parameters such as "&limit=5".
  return out + more;
}

TEST_F(ServeTest, AnswersAreTheRequestsLibrarysFromManyClientsAtOnce) {
  ComPtr<IQXIndexManager5> m = NewManager();
  qx::serve::Options options;
  options.threads = 4;
  Running r(m.Get(), options);
  // The server already listens while the manager loads, but it refuses searches until SetReady
  // below.
  ASSERT_EQ(Load(m.Get()), S_OK);
  qx::serve::Features f = qx::serve::Probe(m.Get());
  for (const rq::KindInfo& k : rq::Kinds()) {
    // The kinds that Probe keeps are compared both ways with what the library says it can answer:
    // none missing and none too many.
    bool offered = std::find(f.kinds.begin(), f.kinds.end(), k.kind) != f.kinds.end();
    EXPECT_EQ(offered, rq::Answers(m.Get(), k.kind)) << k.name;
  }
  ASSERT_EQ(f.kinds.front(), rq::Kind::kMotCle);
  EXPECT_EQ(f.bases, (std::vector<std::string>{"UN", "DEUX"}));
  r.server.SetReady(f);

  // Requests in UTF-8 as a browser sends them; the library takes them in
  // Windows-1252.
  struct Ask {
    // The same question in both encodings: utf8 goes into the URL, ansi into the in-process
    // request. `more` must spell the same offset, limit and world as the numeric fields, or the
    // two answers would differ for no fault of the server.
    std::string utf8, ansi, more;
    size_t offset, limit;
    int world;
  };
  const std::vector<Ask> asks = {
      {"cheval", "cheval", "", 0, 20, 0},
      {"école", "\xE9" "cole", "&limit=5", 0, 5, 0},
      {"côte", "c\xF4" "te", "&world=2&limit=50", 0, 50, 2},
      {"cote ou île", "cote ou \xEE" "le", "&offset=10&limit=7", 10, 7, 0},
      {"chevaux sauf cheval", "chevaux sauf cheval", "", 0, 20, 0},
      {"introuvable", "introuvable", "", 0, 20, 0},
      {"écolier", "\xE9" "colier", "&offset=1000", 1000, 20, 0},
  };
  // The reference answers are computed one after another before the crowd starts, so any mixing
  // between concurrent requests shows as a difference. No kind is set, to match URLs that name
  // none.
  std::vector<std::string> expected;
  for (const Ask& a : asks) {
    rq::Request request;
    request.text = a.ansi;
    request.offset = a.offset;
    request.limit = a.limit;
    request.world = a.world;
    rq::Answer answer;
    std::string method;
    ASSERT_EQ(rq::Run(m.Get(), request, &answer, &method), S_OK) << method;
    expected.push_back(rq::Json(answer));
  }
  // The byte comparison below would also hold if both sides lacked labels and titles, so their
  // presence is checked first.
  ASSERT_NE(expected[1].find("\"label\": \"libellé "), std::string::npos) << expected[1];
  ASSERT_NE(expected[1].find("\"title\": \"titre é "), std::string::npos) << expected[1];

  constexpr int kClients = 50;
  std::vector<std::thread> clients;
  // Each client writes only to its own element of these vectors, which are sized beforehand, so no
  // lock is needed. A status left at 0 means that no answer came.
  std::vector<std::string> bodies(kClients);
  std::vector<int> statuses(kClients, 0);
  std::atomic<int> go{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      while (go.load() == 0) std::this_thread::yield();
      // The 50 clients go round the seven questions: the first is asked by eight of them and each
      // other one by seven.
      const Ask& a = asks[i % asks.size()];
      httplib::Result res = r.Get(Url(a.utf8, a.more.c_str()));
      if (res) {
        statuses[i] = res->status;
        bodies[i] = res->body;
      }
    });
  // The clients spin until this store, so that they connect together and not in the order of their
  // creation.
  go = 1;
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_EQ(bodies[i], expected[i % asks.size()]) << asks[i % asks.size()].utf8;
  }
}

TEST_F(ServeTest, APoolOfOneWorkerAndOneWaitingPlaceServesACrowd) {
  ComPtr<IQXIndexManager5> m = NewManager();
  ASSERT_EQ(Load(m.Get()), S_OK);
  qx::serve::Options options;
  // With one connection being served and one waiting, the accepting thread blocks in enqueue and
  // the remaining clients wait in the socket's listen queue. All 20 must still get 200: a full
  // pool delays clients and does not turn them away.
  options.threads = 1;
  options.queue = 1;
  Running r(m.Get(), options);
  r.server.SetReady(qx::serve::Probe(m.Get()));
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i)
    clients.emplace_back([&] {
      httplib::Result res = r.Get(Url("cheval"));
      if (res && res->status == 200) ++answered;
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 20);
}

// Load runs on one thread while the server answers on others, as qxindex
// serve runs it: the status answers "loading" while the merge is held at
// its message about the missing MEDICAL base, the searches 503, and once
// Load has answered and the server is ready, the progress is the finished
// merge's.
TEST_F(ServeTest, TheStatusAnswersWhileLoadMergesOnAnotherThread) {
  std::vector<std::string> errors;
  qx::builder::Options options;
  options.pageSize = 1024;
  // This test depends on a merge taking place during Load. The keyword source is built again here
  // because earlier tests of the suite may already have loaded the shared folders.
  ASSERT_TRUE(qx::builder::BuildText("ALL_KEYWORD.IDXDP2.txt", Keywords(),
                                     dir_->File("LIVR_INDEX_PATH"), options, &errors));
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, open = false;
  } gate;
  // The sink is a plain function without captures, so the gate travels through the context
  // pointer. It must outlive the sink, which is replaced only after the loading thread has been
  // joined.
  qx::ui::SetMessageSink(
      [](void* context, const std::string&, const std::string& text, UINT) {
        Gate* g = static_cast<Gate*>(context);
        // Other messages pass at once; only the one about the base holds the loading thread.
        if (text.find("ZZZMEDICAL") == std::string::npos) return;
        std::unique_lock<std::mutex> lock(g->mutex);
        g->held = true;
        g->changed.notify_all();
        // Waiting releases the mutex, which lets the test thread see `held` and later set `open`.
        // The predicate guards against spurious wakeups and against an `open` set early.
        g->changed.wait(lock, [g] { return g->open; });
      },
      &gate, nullptr);
  ComPtr<IQXIndexManager5> m = NewManager();
  Running r(m.Get(), qx::serve::Options());
  HRESULT loaded = E_FAIL;
  std::thread load([&] {
    // COM is initialised per thread, so the loading thread does it for itself before touching the
    // manager.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    loaded = Load(m.Get());
    CoUninitialize();
  });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // From here on Load is known to be stopped inside the merge, so the checks that follow do not
    // depend on timing. The limit of a minute turns a merge that never reports into a failure and
    // not a hang.
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.held; }))
        << "the merge did not run";
  }
  httplib::Result status = r.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, "{\"state\": \"loading\", \"progress\": -1, \"phase\": \"load\"}\n")
      << "the files to merge are not counted yet";
  EXPECT_EQ(r.Get("/api/search?q=cheval")->status, 503);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Changed under the mutex so that the waiting thread cannot miss it between testing its
    // predicate and going to sleep.
    gate.open = true;
  }
  gate.changed.notify_all();
  // `loaded` is a plain variable written by the other thread; the join is what makes reading it
  // afterwards correct.
  load.join();
  qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                         nullptr);
  ASSERT_EQ(loaded, S_OK);
  // Probing changes only the phase: the state is still "loading", though the manager's progress
  // has reached 100.
  r.server.SetProbing();
  EXPECT_EQ(r.Get("/api/status")->body,
            "{\"state\": \"loading\", \"progress\": 100, \"phase\": \"probe\"}\n");
  r.server.SetReady(qx::serve::Probe(m.Get()));
  EXPECT_EQ(r.Get("/api/status")->body, "{\"state\": \"ready\", \"progress\": 100}\n");
  EXPECT_EQ(r.Get("/api/search?q=cheval")->status, 200);
}

TEST_F(ServeTest, OnlyTheStatusAndThePageAnswerBeforeTheCatalogueIsReady) {
  ComPtr<IQXIndexManager5> m = NewManager();
  Running r(m.Get(), qx::serve::Options());
  // Each address would be valid on a ready server, so the 503 can only come from the state of the
  // catalogue.
  for (const char* path : {"/api/search?q=cheval", "/api/kinds", "/api/keywords?q=ch",
                           "/api/article?base=0&idl=1"}) {
    httplib::Result res = r.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 503) << path;
    EXPECT_NE(res->body.find("\"error\": \"loading\""), std::string::npos) << res->body;
  }
  httplib::Result status = r.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, "{\"state\": \"loading\", \"progress\": -1, \"phase\": \"load\"}\n");
  // The page has to come up while loading, since it is what shows the status to the reader.
  EXPECT_EQ(r.Get("/")->status, 200);

  // The reason must reach the refused search, and the state must change from "loading" to
  // "failed", so that a client knows that waiting is useless.
  r.server.SetFailed("pas de catalogue");
  httplib::Result failed = r.Get("/api/search?q=cheval");
  EXPECT_EQ(failed->status, 503);
  EXPECT_NE(failed->body.find("\"load_failed\""), std::string::npos);
  EXPECT_NE(failed->body.find("pas de catalogue"), std::string::npos);
  EXPECT_NE(r.Get("/api/status")->body.find("\"state\": \"failed\""), std::string::npos);
}

TEST_F(ServeTest, ThePageIsServedFromTheBinaryAndErrorsAreJson) {
  ComPtr<IQXIndexManager5> m = NewManager();
  ASSERT_EQ(Load(m.Get()), S_OK);
  Running r(m.Get(), qx::serve::Options());
  r.server.SetReady(qx::serve::Probe(m.Get()));
  const std::pair<const char*, const char*> files[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"}};
  for (const auto& [path, type] : files) {
    httplib::Result res = r.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"),
              std::string::npos);
    // Guards against a page file that was embedded empty or cut short, which would still answer
    // 200 with the right type.
    EXPECT_GT(res->body.size(), 500u) << path;
  }
  EXPECT_NE(r.Get("/")->body.find("Encyclopédie"), std::string::npos) << "UTF-8 as written";
  // Three sources of errors: an address no route matches, a character Windows-1252 lacks (☃), and
  // an id beyond the 210 that exist, asked in a valid base. All of them must share the same JSON
  // form.
  const std::pair<const char*, int> errors[] = {
      {"/nulle/part", 404}, {"/api/search?q=%E2%98%83", 400}, {"/api/article?base=0&idl=999", 404}};
  for (const auto& [path, status] : errors) {
    httplib::Result res = r.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    EXPECT_EQ(res->body.rfind("{\"error\": \"", 0), 0u) << res->body;
  }
  // Running::Get sends only GET, so the POST needs a client made here. The address exists and is
  // searchable, which shows that the 405 depends on the method alone.
  httplib::Client c("127.0.0.1", r.server.port());
  httplib::Result post = c.Post("/api/search?q=cheval", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

}  // namespace
