// Ping and a one-row round trip on an open connection: our pool and handle
// against the same done with plain, blocking libpq in the same run. Prints
// the ratio of each pair at the end.
//
// The server comes from libpq's environment (PGHOST, PGPORT, PGUSER,
// PGPASSWORD, PGDATABASE); bench/pg/run provides one.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/context/context.h"
#include "platform/sql/pool.h"
#include "platform/sql/sql.h"

namespace {

using platform::Context;
using platform::Error;
using platform::sql::ConnectionPool;
using platform::sql::DatabaseHandle;
using platform::sql::Value;

std::string Url() {
  const char* url = std::getenv("AMBREL_BENCH_PG_URL");
  return url && *url ? url : "postgres:///?sslmode=disable";
}

PGconn* PlainConnect() {
  PGconn* c = PQconnectdb(Url().c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "cannot connect: %s", PQerrorMessage(c));
    std::exit(1);
  }
  return c;
}

void libpq_ping(benchmark::State& state) {
  PGconn* c = PlainConnect();
  for (auto _ : state) {
    PGresult* r = PQexec(c, "-- ping");
    if (PQresultStatus(r) != PGRES_EMPTY_QUERY) state.SkipWithError("ping failed");
    PQclear(r);
  }
  PQfinish(c);
}

void pool_ping(benchmark::State& state) {
  auto pool = ConnectionPool::New(Context::Background(), Url());
  if (!pool.ok()) return state.SkipWithError(pool.error().Message().c_str());
  // The entry pings under a deadline; so does the benchmark.
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), std::chrono::hours(1));
  if (Error e = pool.value()->Ping(ctx)) return state.SkipWithError(e.Message().c_str());
  for (auto _ : state) {
    if (Error e = pool.value()->Ping(ctx)) state.SkipWithError(e.Message().c_str());
  }
  cancel();
  pool.value()->Close();
}

void libpq_round_trip(benchmark::State& state) {
  PGconn* c = PlainConnect();
  int64_t i = 0, sum = 0;
  for (auto _ : state) {
    std::string v = std::to_string(++i);
    const char* params[] = {v.c_str(), "true"};
    PGresult* r =
        PQexecParams(c, "select $1::bigint, $2::boolean", 2, nullptr, params, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1)
      state.SkipWithError("query failed");
    else
      sum += std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) + (PQgetvalue(r, 0, 1)[0] == 't');
    PQclear(r);
  }
  benchmark::DoNotOptimize(sum);
  PQfinish(c);
}

void handle_round_trip(benchmark::State& state) {
  auto db = DatabaseHandle::Open(platform::sql::kPostgresDriverName, Url());
  if (!db.ok()) return state.SkipWithError(db.error().Message().c_str());
  const Context ctx = Context::Background();
  if (Error e = db.value()->Exec(ctx, "select 1")) return state.SkipWithError(e.Message().c_str());
  int64_t i = 0, sum = 0;
  for (auto _ : state) {
    auto rows = db.value()->Query(ctx, "select $1::bigint, $2::boolean", {Value(++i), Value(true)});
    int64_t n = 0;
    bool b = false;
    if (!rows.ok() || !rows.value()->Next() || rows.value()->Scan({&n, &b})) {
      state.SkipWithError("query failed");
      break;
    }
    sum += n + b;
    rows.value()->Close().IgnoreError();  // the round trip is measured, not the close
  }
  benchmark::DoNotOptimize(sum);
  db.value()->Close().IgnoreError();  // the measurement is over
}

// Interleaved, so that drift of the machine hits both sides of a pair.
BENCHMARK(libpq_ping)->UseRealTime()->Repetitions(5);
BENCHMARK(pool_ping)->UseRealTime()->Repetitions(5);
BENCHMARK(libpq_round_trip)->UseRealTime()->Repetitions(5);
BENCHMARK(handle_round_trip)->UseRealTime()->Repetitions(5);

// Keeps the median of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void PrintRatio(const char* ours, const char* reference) const {
    auto a = median_.find(ours), b = median_.find(reference);
    if (a == median_.end() || b == median_.end() || b->second <= 0) return;
    std::printf("%-18s / %-18s = %.3f  (median %.1f us vs %.1f us)\n", ours, reference,
                a->second / b->second, a->second / 1e3, b->second / 1e3);
  }

 private:
  std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (1.0 = as fast as plain libpq):\n");
  reporter.PrintRatio("pool_ping", "libpq_ping");
  reporter.PrintRatio("handle_round_trip", "libpq_round_trip");
  benchmark::Shutdown();
  return 0;
}
