// Load on the REST server: 200 clients with keep-alive and Basic credentials poll
// /status/onair every 100 ms, side by side with a bare cpp-httplib server that answers "1".
// One run per server; latency percentiles, failures and resident-memory growth as counters.
// KES_REST_BENCH_SECONDS shortens the run (default 30 s).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/factory/Factory.h"
#include "remote/rest/RESTAccounts.h"
#include "remote/rest/RESTPlugins.h"
#include "remote/rest/RESTRemote.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TestInstance.h"

namespace {

using Clock = std::chrono::steady_clock;
// At one poll per 100 ms each, this aims at 2,000 requests per second.
constexpr int kClients = 200;

// Unset, unreadable, zero or negative values give 30.
int Seconds() {
  const char* text = std::getenv("KES_REST_BENCH_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : 30;
}

// The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes make 100
// MiB. It covers the whole process, clients and server together. If the file can't be read, the
// result is 0.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// Runs the clients against `port` and fills the counters.
void Poll(benchmark::State& state, int port, bool credentials) {
  std::vector<double> latencies;
  std::mutex mutex;
  std::atomic<long> failures{0};
  const auto end = Clock::now() + std::chrono::seconds(Seconds());
  // Taken when the server already runs but no client exists yet, so the growth includes what the
  // connections and client threads leave behind.
  const double before = ResidentMiB();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      if (credentials) client.set_basic_auth("poller", "secret");
      std::vector<double> own;
      // Spreads the first polls over 100 ms so that the clients don't all ask at once: clients 37
      // and 137 both start 37 ms late.
      auto next = Clock::now() + std::chrono::milliseconds(i % 100);
      while (Clock::now() < end) {
        std::this_thread::sleep_until(next);
        // The schedule moves on by fixed steps, however long a request takes. After a reply of 250
        // ms two polls are already due and follow without a pause, then the client is back in
        // step. Latency counts from the actual sending, not from the planned time.
        next += std::chrono::milliseconds(100);
        const auto start = Clock::now();
        auto res = client.Get("/status/onair");
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Either on-air state is a valid answer, so only other bodies, other statuses and missing
        // responses count as failures.
        if (!res || res->status != 200 || (res->body != "0" && res->body != "1")) ++failures;
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& t : clients)
    t.join();
  std::sort(latencies.begin(), latencies.end());
  // Rounds the rank down, so with 5 values p99 is index 3 (0.99 * 4 = 3.96) and only 1.0 is sure
  // to reach the last.
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["failed"] = static_cast<double>(failures.load());
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = at(1.0);
  // The clients are gone by now, but the collected latencies are still in memory and count as
  // growth.
  state.counters["rss_growth_MiB"] = ResidentMiB() - before;
}

// The baseline: the same clients and schedule in the same process, without credentials or the REST
// remote's own work.
void BM_BareHttplibServer(benchmark::State& state) {
  httplib::Server server;
  server.Get("/status/onair",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("1", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until stop() is called, so it needs its own thread. The loop below
  // holds the clients back until the server accepts, and stop() has to come before join().
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state)
    Poll(state, port, false);
  server.stop();
  listener.join();
}
BENCHMARK(BM_BareHttplibServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RESTServer(benchmark::State& state) {
  auto instance = kes::Make<kes::test::TestInstance>();
  kes::Ref<kes::IInstanceData> data(instance.get());
  kes::TFactory factory(data);
  instance->SetFactory(&factory);
  factory.RegisterClass(kes::IRESTPlugin::IID, kes::TGeneralReadRESTPlugin::ClassRef().GetFactoryClass(), 0);
  const int port = kes::test::FreeLoopbackPort();
  auto remote = kes::Make<kes::TRESTRemote>(data);
  remote->SetPort(static_cast<std::uint16_t>(port));
  // The same account as in Poll; if they differ, the polls no longer test a successful login.
  remote->SetUserPassword("poller", "secret");
  remote->SetActive(true);
  for (auto _ : state)
    Poll(state, port, true);
  // The server is stopped and released first. The factory is then taken out of the instance
  // because, declared later, it is destroyed before the instance that points to it.
  remote->SetActive(false);
  remote = nullptr;
  instance->SetFactory(nullptr);
}
BENCHMARK(BM_RESTServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
