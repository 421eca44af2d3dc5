// Multi-key lookup in a paged "KEYWORD" index of about 1,000,000 records
// (three payloads for every word of /usr/share/dict/french), against SQLite
// answering the same keys from an indexed table of the same records. Warm:
// the catalogue object keeps the file open, the directory decoded and the
// pages expanded between lookups (as a manager does); cold: every lookup is
// the first after the file was opened (directory and pages read and
// expanded). Also the page-size sweep behind the builder's default page
// size, and the deflate level of the pages (both cold: they measure reading
// and expanding pages).
//
// Counters: bytes_per_key = compressed page bytes + directory bytes read,
// per key looked up; records_per_key = payloads returned per key.
#include <benchmark/benchmark.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/paged/indexdicho.h"
#include "platform/text/text.h"
#include "records/fold.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"

namespace {

using qx::com::ComPtr;
using qx::engine::Catalogue;
using qx::engine::IndexLayout;
typedef CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence> Reader;

struct Record {
  std::string word;  // Windows-1252
  int base, idl, content, monde;
};

struct World {
  qx::test::TempDir dir;
  std::vector<Record> records;
  std::vector<std::string> words;  // distinct, Windows-1252
  std::map<std::pair<size_t, int>, std::unique_ptr<Catalogue>> indexes;  // (page size, zip level)
  sqlite3* db = nullptr;
  bool ok = false;

  World() {
    qx::test::UseFreshRegistry(dir);
    if (qx::test::RegisterModule("QXZipUnzip") != 0) return;
    std::ifstream in("/usr/share/dict/french");
    std::string line;
    std::mt19937 rng(42);
    while (std::getline(in, line)) {
      std::string w = qx::text::Utf8ToAnsi(line);
      if (w.empty() || qx::text::AnsiToUtf8(w) != line || w.back() == '*' || w.size() > 200)
        continue;
      words.push_back(w);
      for (int k = 0; k < 3; ++k)
        records.push_back(Record{w, static_cast<int>(rng() % 4), static_cast<int>(rng() % 0xFFFFFF),
                                 static_cast<int>(rng() % 0xFFFFFF), 1 << (rng() % 8)});
    }
    ok = records.size() >= 1000000;
  }

  Catalogue* Index(size_t pageSize, int zipLevel = qx::builder::Options().zipLevel) {
    auto it = indexes.find({pageSize, zipLevel});
    if (it != indexes.end()) return it->second.get();
    std::string text = "#qxindex paged chaine senspertinence\n";
    char buf[64];
    for (const Record& r : records) {
      text += qx::text::AnsiToUtf8(r.word);
      std::snprintf(buf, sizeof buf, "\t%d\t%d\t%d\t%d\t0\t0\n", r.base, r.idl, r.content, r.monde);
      text += buf;
    }
    std::string out = dir.path() + "/p" + std::to_string(pageSize) + "z" + std::to_string(zipLevel);
    qx::builder::Options o;
    o.pageSize = pageSize;
    o.zipLevel = zipLevel;
    std::vector<std::string> errors;
    std::unique_ptr<Catalogue> file;
    if (qx::builder::BuildText("ALL_KEYWORD.IDXDP2.txt", text, out, o, &errors)) {
      file = std::make_unique<Catalogue>(IndexLayout::kDeliveredFile);
      file->SetPath(qx::text::Utf8ToAnsi(out + "/ALL_KEYWORD.IDXDP2"));
      file->SetCacheLimit(size_t(1) << 30);  // the whole index
    }
    return (indexes[{pageSize, zipLevel}] = std::move(file)).get();
  }

  // A catalogue holding the default index in IndexPrimaireDicho/KEYWORD, as
  // the index manager reads it.
  std::unique_ptr<Catalogue> catalogue;
  Catalogue* CatalogueFile() {
    if (catalogue) return catalogue.get();
    Catalogue* delivered = Index(qx::builder::kDefaultPageSize);
    if (!delivered) return nullptr;
    ComPtr<IStorage> src;
    delivered->WithRoot([&](IStorage* root) { src = ComPtr<IStorage>(root); });
    if (!src) return nullptr;
    std::string path = dir.path() + "/CATALOGUE.CAT";
    ComPtr<IStorage> root, type, index;
    const DWORD rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    bool ok = SUCCEEDED(StgCreateDocfile(qx::text::Utf8ToUtf16(path).c_str(), STGM_CREATE | rw, 0,
                                         root.Put())) &&
              SUCCEEDED(root->CreateStorage(u"IndexPrimaireDicho", rw, 0, 0, type.Put())) &&
              SUCCEEDED(type->CreateStorage(u"KEYWORD", rw, 0, 0, index.Put())) &&
              SUCCEEDED(src->CopyTo(0, nullptr, nullptr, index.Get()));
    index = nullptr;
    type = nullptr;
    root = nullptr;
    src = nullptr;
    if (!ok) return nullptr;
    catalogue = std::make_unique<Catalogue>(IndexLayout::kCatalogue);
    catalogue->SetPath(qx::text::Utf8ToAnsi(path));
    catalogue->SetCacheLimit(size_t(1) << 30);
    return catalogue.get();
  }

  sqlite3* Sqlite() {
    if (db) return db;
    std::string path = dir.path() + "/kw.sqlite";
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
                 "CREATE TABLE kw(kf BLOB, kc BLOB, base INT, idl INT, content INT, monde INT);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kw VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
    for (const Record& r : records) {
      std::string kf = qx::records::FoldFullText(r.word), kc = qx::records::FoldCaseText(r.word);
      sqlite3_bind_blob(ins, 1, kf.data(), static_cast<int>(kf.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, kc.data(), static_cast<int>(kc.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, r.base);
      sqlite3_bind_int(ins, 4, r.idl);
      sqlite3_bind_int(ins, 5, r.content);
      sqlite3_bind_int(ins, 6, r.monde);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT; CREATE INDEX kwf ON kw(kf, base, content, idl);"
                 "CREATE INDEX kwc ON kw(kc, base, content, idl);",
                 nullptr, nullptr, nullptr);
    return db;
  }

  std::vector<std::string> Keys(size_t n, unsigned seed) const {
    std::mt19937 rng(seed);
    std::vector<std::string> k;
    for (size_t i = 0; i < n; ++i) k.push_back(words[rng() % words.size()]);
    return k;
  }
};

World& W() {
  static World* w = new World;
  return *w;
}

// Cold: every lookup starts from a catalogue that has just opened its file
// (the first call after Load); warm: the catalogue keeps what it read.
void Lookups(benchmark::State& state, Catalogue& catalogue, bool cold) {
  World& w = W();
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<CQXEntreeChaine> keys;
  for (const std::string& s : w.Keys(n, 7)) {
    CQXEntreeChaine k;
    k.Init(s.c_str());
    keys.push_back(k);
  }
  size_t found = 0;
  catalogue.WithRoot([](IStorage*) {});  // open, as after Load
  if (!cold) {  // fill the cache: pages kept, then their record tables built
    for (int round = 0; round < 2; ++round) {
      Reader r(catalogue, "KEYWORD");
      r.Initialise();
      Reader::ListeEns sets;
      r.Recherche(keys, &sets);
    }
  }
  catalogue.stats().Clear();
  for (auto _ : state) {
    // The first lookup after Load: the file is open (Load read its lists),
    // nothing of the index is read yet.
    if (cold) catalogue.Forget("KEYWORD");
    Reader r(catalogue, "KEYWORD");
    r.Initialise();
    Reader::ListeEns sets;
    r.Recherche(keys, &sets);
    for (auto& s : sets) found += s->GetSize();
    benchmark::DoNotOptimize(sets.data());
  }
  double lookups = static_cast<double>(state.iterations()) * static_cast<double>(n);
  auto& st = catalogue.stats();
  state.counters["bytes_per_key"] =
      static_cast<double>(st.compressedBytes + st.directoryBytes) / lookups;
  state.counters["records_per_key"] = static_cast<double>(found) / lookups;
  state.counters["pages"] = static_cast<double>(st.pageLoads) / state.iterations();
}

void Paged(benchmark::State& state, size_t pageSize, bool cold,
           int zipLevel = qx::builder::Options().zipLevel) {
  World& w = W();
  if (!w.ok) return state.SkipWithError("no word list or no QXZipUnzip module");
  Catalogue* file = w.Index(pageSize, zipLevel);
  if (!file) return state.SkipWithError("index build failed");
  Lookups(state, *file, cold);
}

void BM_PagedLookup(benchmark::State& state) {
  Paged(state, qx::builder::kDefaultPageSize, false);
}
BENCHMARK(BM_PagedLookup)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
void BM_PagedLookupCold(benchmark::State& state) {
  Paged(state, qx::builder::kDefaultPageSize, true);
}
BENCHMARK(BM_PagedLookupCold)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same index read from a catalogue (IndexPrimaireDicho/KEYWORD).
void CatalogueLookups(benchmark::State& state, bool cold) {
  World& w = W();
  if (!w.ok) return state.SkipWithError("no word list or no QXZipUnzip module");
  Catalogue* file = w.CatalogueFile();
  if (!file) return state.SkipWithError("catalogue build failed");
  Lookups(state, *file, cold);
}
void BM_PagedCatalogue(benchmark::State& state) { CatalogueLookups(state, false); }
BENCHMARK(BM_PagedCatalogue)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);
void BM_PagedCatalogueCold(benchmark::State& state) { CatalogueLookups(state, true); }
BENCHMARK(BM_PagedCatalogueCold)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Same keys, same records, from SQLite: one prepared statement per folding
// rule (a key without accents matches the full fold, one with accents the
// case fold), each row copied out.
void BM_SqliteLookup(benchmark::State& state) {
  World& w = W();
  if (!w.ok) return state.SkipWithError("no word list");
  sqlite3* db = w.Sqlite();
  sqlite3_stmt *byFull = nullptr, *byCase = nullptr;
  sqlite3_prepare_v2(db, "SELECT base, idl, content, monde FROM kw WHERE kf = ? "
                     "ORDER BY base, content, idl", -1, &byFull, nullptr);
  sqlite3_prepare_v2(db, "SELECT base, idl, content, monde FROM kw WHERE kc = ? "
                     "ORDER BY base, content, idl", -1, &byCase, nullptr);
  size_t n = static_cast<size_t>(state.range(0));
  struct Key {
    std::string folded;
    bool accented;
  };
  std::vector<Key> keys;
  for (const std::string& s : w.Keys(n, 7)) {
    std::string kf = qx::records::FoldFullText(s), kc = qx::records::FoldCaseText(s);
    keys.push_back(kf == kc ? Key{kf, false} : Key{kc, true});
  }
  size_t found = 0;
  struct Row {
    int base, idl, content, monde;
  };
  for (auto _ : state) {
    std::vector<std::vector<Row>> sets(n);
    for (size_t i = 0; i < n; ++i) {
      sqlite3_stmt* st = keys[i].accented ? byCase : byFull;
      sqlite3_bind_blob(st, 1, keys[i].folded.data(), static_cast<int>(keys[i].folded.size()),
                        SQLITE_STATIC);
      while (sqlite3_step(st) == SQLITE_ROW)
        sets[i].push_back(Row{sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                              sqlite3_column_int(st, 2), sqlite3_column_int(st, 3)});
      sqlite3_reset(st);
      found += sets[i].size();
    }
    benchmark::DoNotOptimize(sets.data());
  }
  state.counters["records_per_key"] =
      static_cast<double>(found) / (static_cast<double>(state.iterations()) * n);
  sqlite3_finalize(byFull);
  sqlite3_finalize(byCase);
}
BENCHMARK(BM_SqliteLookup)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Page-size sweep: args (page size, keys per lookup).
void BM_PageSize(benchmark::State& state) {
  Paged(state, static_cast<size_t>(state.range(1)), true);
}
BENCHMARK(BM_PageSize)
    ->ArgsProduct({{1, 10, 1000}, {4096, 8192, 16384, 32768, 65536}})
    ->ArgNames({"keys", "page"})
    ->Unit(benchmark::kMicrosecond);

// Deflate level of the pages at the default page size: args (keys per
// lookup, level). Level 0 stores the pages (expansion is a copy and a CRC).
void BM_ZipLevel(benchmark::State& state) {
  Paged(state, qx::builder::kDefaultPageSize, true, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_ZipLevel)
    ->ArgsProduct({{1, 10, 1000}, {0, 1, 6, 12}})
    ->ArgNames({"keys", "level"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
