// The HTTP server of qxindex serve (server.h), on cpp-httplib: the routes of
// docs/serve.md, the bounded worker pool, the loading state.
#include "tools/serve/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include <qx/com.h>
#include <qx/comptr.h>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "tools/serve/assets.h"
#include "tools/serve/params.h"

namespace qx::serve {
namespace {

namespace rq = qx::requests;

// Bounds of what a request may ask (docs/serve.md).
constexpr size_t kMaxRequestChars = 200;   // q of /api/search
// Like the other text limits here, this counts characters and not bytes, since it is given to
// Params::Text as maxChars.
constexpr size_t kMaxBeginningChars = 100; // q of /api/keywords
constexpr size_t kMaxIndexChars = 64;      // index of /api/search
constexpr long kMaxLimit = 200;
constexpr long kMaxOffset = 1000000;
constexpr long kMaxKeywordsAround = 50;
// The numeric bounds all have fewer than ten digits, as Params::Number requires: a bound of ten
// digits could not be reached by any accepted text.
constexpr long kMaxIdl = 0xFFFFFF;
// Requests with a body have no use here, as only GET and HEAD are answered, so the bound can be
// small.
constexpr size_t kMaxBody = 4096;

enum State { kLoading, kReady, kFailed };

// The workers: `threads` threads, at most `queue` connections waiting for
// one; enqueue (the accepting thread) waits for room. Each worker
// initialises COM for itself, as every thread that calls COM objects does.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queue) : limit_(queue) {
    // The threads start in the constructor's body, when the mutex, the conditions and the queue
    // already exist; Work uses them at once, although they are declared after threads_.
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  // shutdown must have run before this, because destroying a std::thread that was not joined ends
  // the program.
  ~BoundedPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocking here is what limits the load: while the queue is full no further connection is
    // accepted. Testing shutdown_ as well keeps this wait from lasting forever once the workers
    // stop making room.
    room_.wait(lock, [this] { return jobs_.size() < limit_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    // Unlocked before the notification so that the woken worker does not run straight into a held
    // mutex.
    lock.unlock();
    ready_.notify_one();
  }

  // Called by the accepting thread once it stops: the jobs already queued
  // are still answered, then the workers end.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex: a worker that has just tested its predicate would otherwise miss both
      // the change and the notification, and the join below would never return.
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Work() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        // The wait ends with an empty queue only on shutdown. Testing the queue and not shutdown_
        // is what lets the remaining jobs be answered first.
        if (jobs_.empty()) break;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A place is free as soon as a job is taken, not when it is finished, so `queue` counts
      // waiting connections on top of those being served.
      room_.notify_one();
      try {
        fn();
      } catch (...) {
        // The connection is dropped; the worker goes on.
      }
    }
    CoUninitialize();
  }

  const size_t limit_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
};

void SendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  // Answers must not be kept by the browser: the same address gives 503 while loading and 200
  // later.
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, const ApiError& e) { SendJson(res, e.status, ErrorJson(e)); }

ApiError Failure(int status, const char* code, const std::string& message) {
  return ApiError{status, code, message};
}

std::string HrText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// A manager method that failed: out of memory is the server's passing
// trouble (503), anything else a fault (500).
ApiError MethodFailed(const std::string& method, HRESULT hr) {
  return Failure(hr == E_OUTOFMEMORY ? 503 : 500, "method_failed",
                 method + " a échoué : " + HrText(hr) +
                     (hr == E_OUTOFMEMORY ? " (mémoire insuffisante)" : ""));
}

// Shown in a message only when it is text the page can show.
std::string Shown(const std::string& raw) {
  std::string ansi;
  ApiError unused;
  // The conversion serves only as a check of encoding, controls and length (40 characters); its
  // result is dropped and the UTF-8 original is shown.
  return Utf8ToWindows1252(raw, 40, "", &ansi, &unused) ? raw : "?";
}

// True of an empty text too, so "q=" is answered as an empty request and not as a missing
// parameter.
bool Blank(const std::string& ansi) {
  for (char c : ansi)
    if (c != ' ' && c != '\t') return false;
  return true;
}

}  // namespace

// The manager must have finished loading. The result is a snapshot for SetReady: the routes
// consult it instead of asking the manager again what it offers.
Features Probe(IQXIndexManager5* m) {
  Features f;
  for (const rq::KindInfo& k : rq::Kinds())
    if (rq::Answers(m, k.kind)) f.kinds.push_back(k.kind);
  {
    rq::Bstr empty(qx::com::AnsiToBstr(""));
    qx::com::ComPtr<IQXResult3> words, positions;
    LONG indice = 0;
    // A method counts as missing only when it answers E_NOTIMPL. Any other failure, such as one
    // caused by the empty text, still proves that it is implemented.
    f.keywords = m->SearchKeyword2(empty.get(), 1, words.Put(), &indice, positions.Put()) !=
                 E_NOTIMPL;
    rq::Bstr text;
    f.articleText = m->LoadDataStream(empty.get(), text.out()) != E_NOTIMPL;
  }
  f.titles = rq::HasIndex(m, "Titre");
  if (std::find(f.kinds.begin(), f.kinds.end(), rq::Kind::kIndex) != f.kinds.end())
    for (const std::string& name : rq::IndexNames(m))
      f.indexes.push_back(qx::text::AnsiToUtf8(name));
  // Stays 0 if GetNbBase fails without writing it, which leaves the list of bases empty; Article
  // then answers 404 for whatever is asked.
  LONG n = 0;
  m->GetNbBase(&n);
  for (LONG i = 0; i < n; ++i) {
    rq::Bstr name;
    m->GetBase(i, name.out());
    // One entry is added per number, whatever GetBase answers, because a base's position in this
    // list is the number that /api/article takes.
    f.bases.push_back(name.utf8());
  }
  return f;
}

// The library's server, with its listening socket in reach: the library
// listens with a queue of 5 connections, too few for a crowd of clients
// connecting at once (the others' connections would wait for the system's
// retry, a second or more); Bind listens again with a longer queue.
class HttpServer : public httplib::Server {
 public:
  // svr_sock_ is a protected member of the library's class, which is the reason for deriving from
  // it.
  socket_t ListeningSocket() const { return svr_sock_; }
};

constexpr int kListenQueue = 128;

// State shared by the route handlers, which run on several workers at once. They are const and
// change nothing here, so the atomics are the only synchronisation. The manager is a plain pointer
// on which no reference is taken: it must outlive the Server.
struct Server::Impl {
  IQXIndexManager5* manager;
  Options options;
  HttpServer http;
  bool bound = false;
  int port = 0;
  // kLoading until SetReady or SetFailed; `features` and `failure` are
  // written before `state` changes and only read after it has.
  std::atomic<int> state{kLoading};
  std::atomic<bool> probing{false};  // Load has answered, the probes run
  Features features;
  std::string failure;

  Impl(IQXIndexManager5* m, const Options& o) : manager(m), options(o) {}

  bool Offers(rq::Kind kind) const {
    for (rq::Kind k : features.kinds)
      if (k == kind) return true;
    return false;
  }

  // Answers 503 and false while the catalogue is not ready.
  bool Ready(httplib::Response& res) const {
    // The acquire load pairs with the release stores of SetReady and SetFailed, so a worker that
    // sees the new state also sees the features or the reason written before it.
    int s = state.load(std::memory_order_acquire);
    if (s == kReady) return true;
    if (s == kLoading)
      SendError(res, Failure(503, "loading", "le catalogue est en cours de chargement"));
    else
      SendError(res, Failure(503, "load_failed",
                             "le catalogue n'a pas pu être chargé : " + failure));
    return false;
  }

  void Status(httplib::Response& res) const {
    // Read once, so that the state, the phase and the message in one answer agree even if loading
    // ends meanwhile.
    int s = state.load(std::memory_order_acquire);
    LONG progress = -1;
    // Called in every state, even while Load runs on another thread, so the manager must allow it.
    // The result is not tested: progress stays -1 when the call does not set it.
    manager->GetStatus(&progress);
    std::string body = "{\"state\": ";
    body += s == kReady ? "\"ready\"" : s == kLoading ? "\"loading\"" : "\"failed\"";
    body += ", \"progress\": " + std::to_string(progress);
    // The phase appears only while loading, giving for instance {"state": "loading", "progress":
    // 100, "phase": "probe"} between the end of Load and SetReady.
    if (s == kLoading) body += probing.load() ? ", \"phase\": \"probe\"" : ", \"phase\": \"load\"";
    if (s == kFailed) body += ", \"message\": " + rq::JsonString(failure);
    SendJson(res, 200, body + "}\n");
  }

  void KindsRoute(httplib::Response& res) const {
    if (!Ready(res)) return;
    std::string body = "{\"kinds\": [";
    for (size_t i = 0; i < features.kinds.size(); ++i) {
      const rq::KindInfo& k = rq::Info(features.kinds[i]);
      body += std::string(i ? "," : "") + "\n  {\"name\": " + rq::JsonString(k.name) +
              ", \"label\": " + rq::JsonString(k.label) +
              ", \"method\": " + rq::JsonString(k.method) +
              ", \"help\": " + rq::JsonString(k.help) + "}";
    }
    body += "],\n \"keywords\": ";
    body += features.keywords ? "true" : "false";
    body += ", \"article_text\": ";
    body += features.articleText ? "true" : "false";
    body += ", \"bases\": " + rq::JsonStrings(features.bases) +
            ", \"indexes\": " + rq::JsonStrings(features.indexes) + "}\n";
    SendJson(res, 200, body);
  }

  // Checks run from the general to the particular: catalogue ready, names, kind known, kind
  // offered, values, index. The manager is called only when all have passed, and the first refusal
  // is the one reported.
  void Search(const httplib::Request& req, httplib::Response& res) const {
    if (!Ready(res)) return;
    Params p;
    ApiError e;
    if (!p.Read(req.params, {"q", "kind", "index", "world", "offset", "limit"}, &e))
      return SendError(res, e);
    // An absent kind means "motcle", but "kind=" is present and empty, and an empty name matches
    // no kind: it is refused.
    const std::string kindName = p.Has("kind") ? p.Raw("kind") : "motcle";
    const rq::KindInfo* kind = rq::FindKind(kindName);
    if (!kind) {
      std::string offered;
      for (rq::Kind k : features.kinds) offered += (offered.empty() ? "" : ", ") +
                                                   std::string(rq::Info(k).name);
      return SendError(res, Failure(400, "unknown_kind",
                                    "type de recherche inconnu « " + Shown(kindName) +
                                        " » (types offerts : " + offered + ")"));
    }
    // A kind that exists but that Probe found unimplemented gives 501, which distinguishes it from
    // a misspelt name, 400.
    if (!Offers(kind->kind))
      return SendError(res, Failure(501, "not_built",
                                    std::string("la recherche « ") + kind->label + " » (" +
                                        kind->method + ") n'existe pas encore dans ce moteur"));
    rq::Request r;
    r.kind = kind->kind;
    long world = 0, offset = 0, limit = 0;
    // The || chain stops at the first refusal, so e describes that parameter and is not
    // overwritten by a later one. The text arrives in r.text as Windows-1252, the form the
    // manager's requests take.
    if (!p.Text("q", kMaxRequestChars, true, &r.text, &e) ||
        !p.Number("world", 0, 255, 0, &world, &e) ||
        !p.Number("offset", 0, kMaxOffset, 0, &offset, &e) ||
        !p.Number("limit", 1, kMaxLimit, 20, &limit, &e))
      return SendError(res, e);
    if (Blank(r.text)) return SendError(res, Failure(400, "empty_request", "la requête est vide"));
    if (kind->kind == rq::Kind::kIndex) {
      std::string index;
      if (!p.Text("index", kMaxIndexChars, true, &index, &e)) return SendError(res, e);
      const std::string* known = nullptr;
      // Names are compared in Windows-1252 without regard to case, and the catalogue's own
      // spelling is what goes on to the request. The pointer stays valid because features no
      // longer changes once the server is ready.
      for (const std::string& name : features.indexes)
        if (qx::text::EqualNoCase(qx::text::Utf8ToAnsi(name), index)) known = &name;
      if (!known) {
        std::string list;
        for (const std::string& name : features.indexes) list += (list.empty() ? "" : ", ") + name;
        // The raw value can be quoted as it stands, since Text has already accepted it as valid
        // UTF-8 without control characters.
        return SendError(res, Failure(400, "unknown_index",
                                      "l'index « " + p.Raw("index") +
                                          " » ne se cherche pas ici (index : " + list + ")"));
      }
      r.index = qx::text::Utf8ToAnsi(*known);
    } else if (p.Has("index")) {
      // Refused rather than ignored, so that a caller who forgot kind=index does not take a
      // general search for one in that index.
      return SendError(res, Failure(400, "unused_parameter",
                                    "le paramètre « index » ne sert qu'à la recherche dans un "
                                    "index (kind=index)"));
    }
    // The casts lose nothing: Number has kept world within 0..255 and the two others non-negative
    // and bounded.
    r.world = static_cast<int>(world);
    r.offset = static_cast<size_t>(offset);
    r.limit = static_cast<size_t>(limit);
    r.titles = features.titles;
    rq::Answer answer;
    std::string method;
    HRESULT hr = rq::Run(manager, r, &answer, &method);
    // S_FALSE is a success code that FAILED lets through, so it needs its own test before an
    // answer is built.
    if (hr == S_FALSE)
      return SendError(res, Failure(500, "method_failed", method + " n'a rendu aucune liste"));
    if (FAILED(hr)) return SendError(res, MethodFailed(method, hr));
    SendJson(res, 200, rq::Json(answer));
  }

  void Keywords(const httplib::Request& req, httplib::Response& res) const {
    if (!Ready(res)) return;
    if (!features.keywords)
      return SendError(res, Failure(501, "not_built",
                                    "la liste des mots-clés (SearchKeyword2) n'existe pas "
                                    "encore dans ce moteur"));
    Params p;
    ApiError e;
    std::string beginning;
    long n = 0;
    if (!p.Read(req.params, {"q", "n"}, &e) ||
        !p.Text("q", kMaxBeginningChars, true, &beginning, &e) ||
        !p.Number("n", 1, kMaxKeywordsAround, 10, &n, &e))
      return SendError(res, e);
    rq::KeywordPage page;
    HRESULT hr = rq::Keywords(manager, beginning, n, &page);
    if (FAILED(hr)) return SendError(res, MethodFailed("SearchKeyword2", hr));
    // The question is echoed from the raw value because JSON needs UTF-8, while `beginning` is in
    // Windows-1252.
    SendJson(res, 200, rq::Json(p.Raw("q"), page));
  }

  void Article(const httplib::Request& req, httplib::Response& res) const {
    if (!Ready(res)) return;
    Params p;
    ApiError e;
    long base = -1, idl = -1;
    // Two bases allow 0 and 1; without any base this is -1, which is handled before the range is
    // used.
    const long lastBase = static_cast<long>(features.bases.size()) - 1;
    if (!p.Read(req.params, {"base", "idl"}, &e)) return SendError(res, e);
    // Presence is tested apart because Number returns its fallback for an absent parameter without
    // checking the range: -1 would reach LoadArticle.
    for (const char* name : {"base", "idl"})
      if (!p.Has(name))
        return SendError(res, Failure(400, "missing_parameter",
                                      std::string("le paramètre « ") + name + " » manque"));
    // Must precede the Number calls, whose message would otherwise ask for a base from 0 to -1.
    if (lastBase < 0)
      return SendError(res, Failure(404, "no_article", "le catalogue n'a aucune base"));
    if (!p.Number("base", 0, lastBase, -1, &base, &e) ||
        !p.Number("idl", 0, kMaxIdl, -1, &idl, &e))
      return SendError(res, e);
    rq::Article article;
    HRESULT hr = rq::LoadArticle(manager, base, idl, features.titles, &article);
    if (FAILED(hr)) return SendError(res, MethodFailed("LoadArticle", hr));
    // An unknown id is not a failed call: LoadArticle succeeds with an empty article, and this
    // turns it into a 404.
    if (article.Empty())
      return SendError(res, Failure(404, "no_article",
                                    "aucun article " + std::to_string(idl) + " dans la base " +
                                        article.baseName));
    SendJson(res, 200, rq::Json(article));
  }

  void Page(const httplib::Request& req, httplib::Response& res) const {
    const Asset* a = FindAsset(req.path == "/" ? "/index.html" : req.path);
    if (!a) return;  // the error handler answers 404
    res.status = 200;
    // The browser may keep the file but must ask again before using it, so a newer binary's page
    // is not hidden by an old copy.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                   "img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    // The policy above admits only scripts and styles loaded from this server, so inline code
    // added to the page would not run. It has to be widened along with any new kind of resource.
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
  }
};

namespace {

// Runs a route; whatever it throws (out of memory) becomes an answer, never
// an exception into the HTTP library.
template <class Fn>
void Guarded(httplib::Response& res, Fn fn) {
  try {
    fn();
  } catch (const std::bad_alloc&) {
    // Starts from a new response, so that headers or a body set before the exception do not mix
    // with the error.
    res = httplib::Response();
    SendError(res, Failure(503, "out_of_memory", "mémoire insuffisante"));
  } catch (...) {
    res = httplib::Response();
    SendError(res, Failure(500, "internal", "erreur interne du serveur"));
  }
}

}  // namespace

Server::Server(IQXIndexManager5* manager, const Options& options)
    : impl_(std::make_unique<Impl>(manager, options)) {
  // The handlers capture this pointer. It stays valid as long as they do, because the HTTP server
  // that stores them is itself a member of the Impl.
  Impl* s = impl_.get();
  httplib::Server& h = s->http;
  const size_t threads = static_cast<size_t>(std::clamp(options.threads, 1, 64));
  // At least 1: with a limit of 0 the test jobs_.size() < limit_ would never hold, and the
  // accepting thread would wait forever on the first connection.
  const size_t queue = static_cast<size_t>(std::max(options.queue, 1));
  // The library calls this when it begins to listen, then owns the pool: it calls shutdown when
  // listening ends and deletes it.
  h.new_task_queue = [threads, queue] { return new BoundedPool(threads, queue); };
  h.set_read_timeout(options.timeoutSeconds, 0);
  h.set_write_timeout(options.timeoutSeconds, 0);
  // A connection kept open occupies its worker even when idle, so this time and the count below
  // bound how long one client can hold a thread.
  h.set_keep_alive_timeout(options.keepAliveSeconds);
  h.set_keep_alive_max_count(100);
  h.set_payload_max_length(kMaxBody);
  h.set_tcp_nodelay(true);
  h.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"}});

  // Only GET (and HEAD, which the library answers from the GET routes).
  h.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Runs before any route is looked up, so another method gets 405 even at an address that does
    // not exist.
    if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Allow", "GET, HEAD");
    SendError(res, Failure(405, "method_not_allowed",
                           "seules les demandes GET sont acceptées ici"));
    return httplib::Server::HandlerResponse::Handled;
  });
  h.Get("/api/status", [s](const httplib::Request&, httplib::Response& res) {
    Guarded(res, [&] { s->Status(res); });
  });
  h.Get("/api/kinds", [s](const httplib::Request&, httplib::Response& res) {
    Guarded(res, [&] { s->KindsRoute(res); });
  });
  h.Get("/api/search", [s](const httplib::Request& req, httplib::Response& res) {
    Guarded(res, [&] { s->Search(req, res); });
  });
  h.Get("/api/keywords", [s](const httplib::Request& req, httplib::Response& res) {
    Guarded(res, [&] { s->Keywords(req, res); });
  });
  h.Get("/api/article", [s](const httplib::Request& req, httplib::Response& res) {
    Guarded(res, [&] { s->Article(req, res); });
  });
  // The pattern must match the whole path, and the empty alternative is "/". A new page file needs
  // its name here as well as among the assets.
  h.Get("/(|index\\.html|app\\.js|style\\.css)",
        [s](const httplib::Request& req, httplib::Response& res) {
          Guarded(res, [&] { s->Page(req, res); });
        });
  // Browsers ask for an icon; the page has none.
  h.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Errors the routes did not describe themselves (no such address, a
  // request line or header too long, a body too large) get a JSON body too.
  h.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
    // A body is already there when a route or the method check called SendError; its precise
    // message must not be replaced by a general one.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* code = "bad_request";
    std::string message = "demande incorrecte";
    switch (res.status) {
      case 404: code = "not_found"; message = "rien à cette adresse"; break;
      case 413: code = "too_large"; message = "demande trop grande"; break;
      case 414: code = "uri_too_long"; message = "adresse trop longue"; break;
      case 431: code = "headers_too_large"; message = "en-têtes trop grands"; break;
      default:
        if (res.status >= 500) {
          code = "internal";
          message = "erreur interne du serveur";
        }
    }
    // The status is passed on unchanged; only the body is filled in. A 4xx without a case of its
    // own keeps "bad_request".
    ApiError e = Failure(res.status, code, message);
    res.set_header("Cache-Control", "no-store");
    res.set_content(ErrorJson(e), "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }));
  if (options.log)
    h.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });
}

// A thread still inside Serve must be joined before the object is destroyed, since Stop asks the
// loop to end but the Impl goes away right after.
Server::~Server() { Stop(); }

bool Server::Bind(const std::string& host, int port, std::string* why) {
  // Cleared so that the message cites an error of this attempt only; a failure that leaves errno
  // at 0 is reported without a reason.
  errno = 0;
  // Port 0 asks for any free port and yields its number, while a given port yields itself. Both
  // paths signal failure with a negative value.
  int bound = port == 0 ? impl_->http.bind_to_any_port(host)
                        : (impl_->http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    *why = std::string("cannot listen on ") + host + ":" + std::to_string(port) +
           (errno ? std::string(" (") + std::strerror(errno) + ")" : "");
    return false;
  }
  // Listening again on a listening socket changes the length of its queue.
  ::listen(impl_->http.ListeningSocket(), kListenQueue);
  impl_->bound = true;
  impl_->port = bound;
  return true;
}

int Server::port() const { return impl_->port; }

// Blocks the calling thread until Stop, hence the thread of its own in the tests; without a
// successful Bind it returns false at once.
bool Server::Serve() { return impl_->bound && impl_->http.listen_after_bind(); }

void Server::Stop() { impl_->http.stop(); }

void Server::SetProbing() { impl_->probing = true; }

void Server::SetReady(const Features& features) {
  // The order matters: workers read features without a lock as soon as they see kReady. For the
  // same reason this must not be called again while requests are being served.
  impl_->features = features;
  impl_->state.store(kReady, std::memory_order_release);
}

void Server::SetFailed(const std::string& why) {
  // Written before the state for the same reason as in SetReady: Ready and Status read it once
  // they see kFailed.
  impl_->failure = why;
  impl_->state.store(kFailed, std::memory_order_release);
}

}  // namespace qx::serve
