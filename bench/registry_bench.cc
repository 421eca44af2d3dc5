// Costs of the registry on the hot path of COM activation (open a CLSID
// key, read InprocServer32, close: a stat() and the lookups, no file read)
// and of a write (lock, re-read, rewrite, rename) in a registry of a
// realistic size.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

namespace {

// A registry of `keys` class keys with two values each, in a fresh file.
void Fill(int keys) {
  const std::string reg = (std::filesystem::temp_directory_path() /
                           ("qx-registry-bench-" + std::to_string(getpid()) + ".reg"))
                              .string();
  std::filesystem::remove(reg);
  setenv("QX_REGISTRY", reg.c_str(), 1);
  std::string text = "REGEDIT4\n";
  for (int i = 0; i < keys; ++i) {
    char clsid[64];
    std::snprintf(clsid, sizeof clsid, "{%08X-0000-0000-C000-000000000046}", i);
    text += std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + clsid + "]\n@=\"Class " +
            std::to_string(i) + "\"\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid +
            "\\InprocServer32]\n@=\"/opt/qx/module.so\"\n\"ThreadingModel\"=\"Both\"\n";
  }
  const std::string src = reg + ".in";
  FILE* f = std::fopen(src.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  qx::registry::ImportFile(src, nullptr);
  std::filesystem::remove(src);
}

void BM_OpenQueryClose(benchmark::State& state) {
  Fill(static_cast<int>(state.range(0)));
  const char16_t* path = u"CLSID\\{00000007-0000-0000-C000-000000000046}\\InprocServer32";
  char16_t buf[260];
  for (auto _ : state) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &k) != ERROR_SUCCESS)
      return state.SkipWithError("open failed");
    DWORD cb = sizeof buf, type = 0;
    RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(k);
    benchmark::DoNotOptimize(buf[0]);
  }
}
BENCHMARK(BM_OpenQueryClose)->Arg(10)->Arg(1000);

void BM_SetValue(benchmark::State& state) {
  Fill(static_cast<int>(state.range(0)));
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &k, nullptr);
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }
  RegCloseKey(k);
}
BENCHMARK(BM_SetValue)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
