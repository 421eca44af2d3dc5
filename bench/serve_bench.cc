// /api/search of qxindex serve on the sample encyclopedia, under 1, 4 and 16
// concurrent clients on the loopback address, against the same requests
// answered in process (tools/requests: Run and Json, what the server does
// for each request minus HTTP), in one run.
//
// The requests are the real requests of the sample (600 labels and 400
// title phrases, bench/sample_installation.h) that the API accepts, each
// asked for its first 20 rows.
// At every level of concurrency both sides answer every request twice: the
// clients share one counter of requests (a bounded load generator), each
// client keeps its own connection (HTTP keep-alive; the server closes one
// after 100 requests, the client opens the next). The server has a pool of
// 16 workers. Reports requests per second and the median and 99th
// percentile of the latency per request, and the ratios HTTP / in process.
// Every HTTP answer is checked against the in-process one.
//
// Not a Google Benchmark: it measures several threads' latency
// distributions at once. Build a Release tree with -DQX_BENCH=ON and run
// build/bench/bin/serve_bench (the sample must exist, see
// bench/sample_installation.h).
#include <httplib.h>

#include <qx/com.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_installation.h"
#include "platform/text/text.h"
#include "tools/requests/requests.h"
#include "tools/serve/params.h"
#include "tools/serve/server.h"

namespace {

namespace rq = qx::requests;
using Clock = std::chrono::steady_clock;

constexpr size_t kRounds = 2;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

struct Figures {
  double perSecond = 0, medianUs = 0, p99Us = 0;
  size_t wrong = 0;  // answers that differ from the in-process one
};

// `clients` threads answer kRounds x requests.size() requests, taking the
// next one from a shared counter; `ask(client, i)` answers request i and
// says whether the answer was right.
template <class Ask>
Figures Load(size_t clients, size_t count, Ask ask) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<size_t> next{0};
  std::atomic<size_t> wrong{0};
  Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      for (size_t i; (i = next++) < kRounds * count;) {
        Clock::time_point a = Clock::now();
        bool right = ask(c, i % count);
        Clock::time_point b = Clock::now();
        latencies[c].push_back(std::chrono::duration<double, std::micro>(b - a).count());
        if (!right) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const std::vector<double>& l : latencies) all.insert(all.end(), l.begin(), l.end());
  Figures f;
  f.perSecond = static_cast<double>(all.size()) / seconds;
  f.medianUs = Percentile(all, 0.5);
  f.p99Us = Percentile(all, 0.99);
  f.wrong = wrong.load();
  return f;
}

std::string Query(const std::string& utf8) {
  std::string out = "/api/search?limit=20&q=";
  for (unsigned char c : utf8) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += (std::isalnum(c) || c == '-' || c == '.' || c == '_') ? std::string(1, static_cast<char>(c))
                                                                : std::string(buf);
  }
  return out;
}

}  // namespace

int main() {
  qx::bench::SampleInstallation sample("SOFTWARE\\Dorvale\\ServeBench");
  // The sample's requests that the API takes: some title phrases hold the
  // control byte that separates a title's variants, which it refuses.
  std::vector<std::string> requests;
  for (const std::string& r : qx::bench::SampleRequests(600, 400)) {
    std::string ansi;
    qx::serve::ApiError e;
    if (qx::serve::Utf8ToWindows1252(qx::text::AnsiToUtf8(r), 200, "q", &ansi, &e))
      requests.push_back(r);
  }
  if (!sample.ready() || requests.empty()) {
    std::fprintf(stderr, "serve_bench: the sample is missing: run tools/demo.sh (or set "
                         "QX_SAMPLE_DIR)\n");
    return 1;
  }
  IQXIndexManager5* m = sample.manager();
  m->SetJaugeRecherche(0);

  const bool titles = rq::HasIndex(m, "Titre");
  // The in-process answers, which the HTTP answers must equal.
  std::vector<std::string> expected(requests.size()), paths(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    rq::Request r;
    r.text = requests[i];
    r.titles = titles;
    rq::Answer a;
    std::string method;
    rq::Run(m, r, &a, &method);
    expected[i] = rq::Json(a);
    paths[i] = Query(qx::text::AnsiToUtf8(requests[i]));
  }

  qx::serve::Options options;
  options.threads = 16;
  qx::serve::Server server(m, options);
  std::string why;
  if (!server.Bind("127.0.0.1", 0, &why)) {
    std::fprintf(stderr, "serve_bench: %s\n", why.c_str());
    return 1;
  }
  std::thread accept([&server] { server.Serve(); });
  server.SetReady(qx::serve::Probe(m));

  std::printf("%zu requests x %zu rounds at each level; latencies in microseconds\n",
              requests.size(), kRounds);
  std::printf("%8s  %-10s %10s %10s %10s   %s\n", "clients", "", "req/s", "median", "p99",
              "HTTP / in process (req/s, median, p99)");
  for (size_t clients : {1, 4, 16}) {
    Figures local = Load(clients, requests.size(), [&](size_t, size_t i) {
      rq::Request r;
      r.text = requests[i];
      r.titles = titles;
      rq::Answer a;
      std::string method;
      return rq::Run(m, r, &a, &method) == S_OK && rq::Json(a) == expected[i];
    });
    std::vector<std::unique_ptr<httplib::Client>> connections;
    for (size_t c = 0; c < clients; ++c) {
      connections.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
      connections.back()->set_keep_alive(true);
      connections.back()->set_tcp_nodelay(true);
    }
    Figures http = Load(clients, requests.size(), [&](size_t c, size_t i) {
      httplib::Result res = connections[c]->Get(paths[i].c_str());
      return res && res->status == 200 && res->body == expected[i];
    });
    std::printf("%8zu  %-10s %10.0f %10.0f %10.0f\n", clients, "in process", local.perSecond,
                local.medianUs, local.p99Us);
    std::printf("%8zu  %-10s %10.0f %10.0f %10.0f   %.2f, %.2f, %.2f\n", clients, "HTTP",
                http.perSecond, http.medianUs, http.p99Us, http.perSecond / local.perSecond,
                http.medianUs / local.medianUs, http.p99Us / local.p99Us);
    if (local.wrong || http.wrong)
      std::printf("  wrong answers: %zu in process, %zu over HTTP\n", local.wrong, http.wrong);
  }
  server.Stop();
  accept.join();
  return 0;
}
