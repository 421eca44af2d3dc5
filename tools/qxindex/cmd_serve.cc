// qxindex serve [--listen HOST:PORT] [--root KEY] [--file FILE] [--threads N]
//               [--log]
//
// The encyclopedia's search in a web page. A host of the index manager as
// the encyclopedia's interface is one: it creates the manager by ProgID,
// sets RegistryRoot and loads the catalogue, then answers the page and its
// JSON API (tools/serve/, docs/serve.md) through the interface methods.
// The server listens before Load starts, so the page shows the merge's
// progress (GetStatus, polled by the page) while Load runs on the main
// thread; once Load has answered, each method is probed once and the page
// offers what answers. SIGINT or SIGTERM ends it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <qx/qxindex3.h>

#include "tools/qxindex/host.h"
#include "tools/qxindex/verbs.h"
#include "tools/requests/requests.h"
#include "tools/serve/server.h"

namespace qx::tool {
namespace {

constexpr const char* kDefaultRoot = "SOFTWARE\\Dorvale\\Encyclopedie";

bool ParseNumber(const std::string& s, long lo, long hi, long* v) {
  if (s.empty() || s.size() > 9) return false;
  long r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  if (r < lo || r > hi) return false;
  *v = r;
  return true;
}

// "HOST:PORT", "[IPV6]:PORT".
bool ParseListen(const std::string& s, std::string* host, int* port) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = s.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  long p = 0;
  if (h.empty() || !ParseNumber(s.substr(colon + 1), 0, 65535, &p)) return false;
  *host = h;
  *port = static_cast<int>(p);
  return true;
}

bool Loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string Offered(const qx::serve::Features& f) {
  std::string out;
  for (qx::requests::Kind k : f.kinds)
    out += (out.empty() ? "" : ", ") + std::string(qx::requests::Info(k).method);
  if (f.keywords) out += ", SearchKeyword2";
  if (f.articleText) out += ", LoadDataStream";
  return out.empty() ? "nothing" : out;
}

int Serve(const std::vector<std::string>& args) {
  std::string root = kDefaultRoot, file = "INDEX.CAT", host = "127.0.0.1";
  int port = 8080;
  qx::serve::Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--listen" && hasValue) {
      if (!ParseListen(args[++i], &host, &port))
        return UsageError("serve", "--listen wants HOST:PORT, e.g. 127.0.0.1:8080 (port 0: any)");
    } else if (a == "--root" && hasValue) {
      root = args[++i];
    } else if (a == "--file" && hasValue) {
      file = args[++i];
    } else if (a == "--threads" && hasValue) {
      long n = 0;
      if (!ParseNumber(args[++i], 1, 64, &n))
        return UsageError("serve", "--threads wants a number of workers from 1 to 64");
      options.threads = static_cast<int>(n);
    } else if (a == "--log") {
      options.log = true;
    } else {
      return UsageError("serve", "unexpected argument " + a);
    }
  }

  // SIGINT and SIGTERM are taken by sigwait below, on this thread: every
  // thread started from here inherits the mask. A client that goes away
  // must not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Host h;
  if (FAILED(h.Create(root))) return 1;
  IQXIndexManager5* m = h.manager();
  qx::serve::Server server(m, options);
  std::string why;
  if (!server.Bind(host, port, &why)) return Fail(why);
  std::thread accept([&server] { server.Serve(); });
  std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::printf("qxindex serve: http://%s:%d/ (loading the catalogue)\n", shownHost.c_str(),
              server.port());
  if (!Loopback(host))
    std::fprintf(stderr, "qxindex: warning: %s is reachable from other machines\n",
                 host.c_str());
  std::fflush(stdout);

  HRESULT hr = h.Load(file);
  if (hr == S_OK) {
    // A scan search would open its gauge on the worker's thread, for
    // nobody to see.
    m->SetJaugeRecherche(0);
    server.SetProbing();
    qx::serve::Features features = qx::serve::Probe(m);
    server.SetReady(features);
    std::printf("qxindex serve: ready; answering %s\n", Offered(features).c_str());
  } else {
    std::string reason = WhyLoadFailed(root, file);
    server.SetFailed(reason);
    Fail("Load failed: " + reason + " (the page says so; Ctrl-C ends)");
  }
  std::fflush(stdout);

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  std::printf("qxindex serve: stopping\n");
  server.Stop();
  accept.join();
  return hr == S_OK ? 0 : 1;
}

}  // namespace
}  // namespace qx::tool

int qx::tool::VerbServe(const std::vector<std::string>& args) { return Serve(args); }
