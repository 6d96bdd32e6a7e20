// A remote REST GET of a 1 MB JSON answer (a real webdb-server process makes the call and sends
// the record back) against the local call to the same HTTP service, in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "support/http_service.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "webdb/client/remote.h"
#include "webdb/db/rest_result.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/application.h"

namespace webdb {
namespace {

struct Fixture {
  test::HttpService service;
  test::TempDir data;
  test::ServerProcess server{data.Path(), {"--quiet", "--rest-allow", "127.0.0.1:" + std::to_string(service.Port())}};
  std::unique_ptr<TClient> client = remote::CreateClient("127.0.0.1", server.Port());
};

Fixture& Shared() {
  Application::Instance().BindGuiThread();  // remote calls run on the thread that made the client
  static Fixture fixture;
  return fixture;
}

void Run(benchmark::State& state, bool remote, const char* resource = "/json-mb") {
  Fixture& f = Shared();
  size_t bytes = 0;
  for (auto _ : state) {
    int index = -1;
    const bool ok =
        remote ? TDB::GetRESTResult(index, f.client.get(), f.service.BaseUrl(), resource, {}, nullptr,
                                    TRESTContentType::ctNone, TRESTRequestMethod::rmGET, "", "")
               : TDB::GetRESTResult(index, f.service.BaseUrl(), resource, {}, nullptr,
                                    TRESTContentType::ctNone, TRESTRequestMethod::rmGET, "", "");
    if (!ok) {
      state.SkipWithError(TDB::RESTResults()[index]->ErrMsg.c_str());
      break;
    }
    bytes = TDB::RESTResults()[index]->RawBytes.size();
    TDB::RESTResults().Free(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Baseline: the local call.
void BM_LocalGet1MB(benchmark::State& state) { Run(state, false); }
void BM_RemoteGet1MB(benchmark::State& state) { Run(state, true); }

// The fixed cost of one round trip, for reading the figures above.
void BM_LocalGetSmall(benchmark::State& state) { Run(state, false, "/json"); }
void BM_RemoteGetSmall(benchmark::State& state) { Run(state, true, "/json"); }

BENCHMARK(BM_LocalGet1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteGet1MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalGetSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteGetSmall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace webdb

BENCHMARK_MAIN();
