// Costs of the COM layer on the hot paths of a search: creating objects by
// class identifier (a QXZipUnzip per expanded page), late-bound calls, and
// global-memory blocks.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/testdata/testwidget.h"
#include "platform/com/typeinfo.h"

namespace {

using qx::com::ComPtr;

// Registers the test server found beside this binary in a private registry.
bool Setup() {
  // The static runs the lambda once, even when the threads of BM_CoCreateInstance arrive together:
  // the others wait for the first. A failure is kept as well, so later benchmarks skip without
  // trying again.
  static const bool ok = [] {
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the count n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    const auto dir = std::filesystem::path(std::string(self, size_t(n))).parent_path();
    // The process id keeps two simultaneous runs from sharing a registry file.
    const std::string reg = (std::filesystem::temp_directory_path() /
                             ("qx-com-bench-" + std::to_string(getpid()) + ".reg"))
                                .string();
    // Must come before DllRegisterServer, so that the registration lands in the private file.
    setenv("QX_REGISTRY", reg.c_str(), 1);
    // atexit takes a plain function pointer, so the lambda can't capture reg and reads the path
    // back from the environment.
    std::atexit([] {
      std::error_code ec;
      const std::string file = getenv("QX_REGISTRY");
      std::filesystem::remove(file, ec);
      std::filesystem::remove(file + ".lock", ec);  // the registry's lock file
    });
    void* m = dlopen((dir / "QXComTest.so").c_str(), RTLD_NOW);
    if (!m) return false;
    auto reg_fn = reinterpret_cast<HRESULT (*)()>(dlsym(m, "DllRegisterServer"));
    return reg_fn && reg_fn() == S_OK;
  }();
  return ok;
}

void BM_CoCreateInstance(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("test server not registered");
  for (auto _ : state) {
    // Declared inside the loop, so each pass also pays for the release of the object.
    ComPtr<IQXTestWidget> w;
    CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget, w.PutVoid());
    benchmark::DoNotOptimize(w.Get());
  }
}
BENCHMARK(BM_CoCreateInstance)->ThreadRange(1, 4);

void BM_InvokeMix(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("test server not registered");
  ComPtr<IDispatch> d;
  CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IDispatch, d.PutVoid());
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // For a call (b = 7, i = 5) the array holds 5, then 7.
  args[0].vt = VT_I4;  // i (last argument first)
  args[0].lVal = 5;
  args[1].vt = VT_I4;  // b, converted to BYTE
  args[1].lVal = 7;
  DISPPARAMS p = {args, nullptr, 2, 0};
  for (auto _ : state) {
    VARIANT r;
    VariantInit(&r);
    // The arguments stay VT_I4, so the conversion of b to BYTE is paid on every call.
    d->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
}
BENCHMARK(BM_InvokeMix);

void BM_GlobalAllocLockFree(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  for (auto _ : state) {
    // GPTR asks for zero-filled memory, so the 16384-byte case includes clearing the block.
    HGLOBAL h = GlobalAlloc(GPTR, bytes);
    benchmark::DoNotOptimize(GlobalLock(h));
    GlobalUnlock(h);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalAllocLockFree)->Arg(64)->Arg(16384)->ThreadRange(1, 4);

void BM_SysAllocString(benchmark::State& state) {
  for (auto _ : state) {
    // 16 UTF-16 units, thus 32 bytes of text besides the length prefix and terminator.
    BSTR b = SysAllocString(u"Article|12|3|4|5");
    benchmark::DoNotOptimize(b);
    SysFreeString(b);
  }
}
BENCHMARK(BM_SysAllocString);

}  // namespace

BENCHMARK_MAIN();
