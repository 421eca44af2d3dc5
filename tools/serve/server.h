// The HTTP server of `qxindex serve`: the search page (HTML, CSS and
// JavaScript built into the binary) and the JSON API under it
// (docs/serve.md), on one index manager.
//
// Threads. One thread accepts connections (Serve); a bounded pool of
// worker threads answers them, each calling the manager's interface methods
// directly: the manager answers searches from several threads at once
// (docs/catalogue.md, "Threads"). The server calls nothing on the manager
// but GetStatus until SetReady, so the host may run Load on another thread
// meanwhile and show its progress; after SetReady it calls the search,
// label and base methods, never Load. When every worker is busy and the
// queue of waiting connections is full, the accepting thread waits: the
// system's listen queue holds the rest.
//
// Ownership: the server does not own the manager; the manager must outlive
// the server.
#pragma once

#include <qx/qxindex3.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/requests/requests.h"

namespace qx::serve {

struct Options {
  int threads = 8;          // worker threads, 1 to 64
  int queue = 64;           // connections waiting for a worker
  int timeoutSeconds = 5;   // to read a request and to write an answer
  int keepAliveSeconds = 2; // an idle connection is closed after this
  bool log = false;         // one line per request on standard error
};

// What the manager answered when it was probed after Load.
struct Features {
  std::vector<qx::requests::Kind> kinds;  // the kinds whose method answers
  bool keywords = false;                  // SearchKeyword2 answers
  bool articleText = false;               // LoadDataStream answers
  bool titles = false;                    // the catalogue has "Titre"
  std::vector<std::string> bases;         // base names (UTF-8), by number
  std::vector<std::string> indexes;       // kind kIndex: the catalogue's
                                          // indexes (UTF-8)
};

// Probes each method once (requests::Answers, SearchKeyword2 with an empty
// beginning, LoadDataStream of an empty name) and reads the index and base
// lists. Run
// it after Load, before SetReady, with nothing else running on the manager:
// a method may build its tables on first use.
Features Probe(IQXIndexManager5* manager);

class Server {
 public:
  Server(IQXIndexManager5* manager, const Options& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0: a free port, see port()). False with *why.
  bool Bind(const std::string& host, int port, std::string* why);
  int port() const;
  // Accepts and answers until Stop; run it on a thread of its own. False
  // when it could not run (not bound).
  bool Serve();
  // Ends Serve (from any thread); the workers finish the requests they hold.
  void Stop();

  // From the thread that runs Load, once each: Load answered and the
  // methods are being probed (the status says so); the catalogue is loaded
  // and probed; or Load failed, for the reason given (UTF-8), and only the
  // page and /api/status answer.
  void SetProbing();
  void SetReady(const Features& features);
  void SetFailed(const std::string& why);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::serve
