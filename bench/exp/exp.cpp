/*
 * Reloads one file twelve times through a single shared load cache, with four threads taking
 * strict turns, and prints the process's anonymous memory after each reload has settled.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "wow/load.h"
static long anon_kb() {
  // The figure is in kB; an unreadable file gives 0.
  std::ifstream f("/proc/self/smaps_rollup");
  std::string line;
  long v = 0;
  while (std::getline(f, line))
    if (line.rfind("Anonymous:", 0) == 0) v = std::stol(line.substr(10));
  return v;
}
int main(int argc, char** argv) {
  wow::LoadCache cache;
  cache.root = std::string(argv[2]);
  const std::string path = argv[1];
  const int threads = 4, rounds = 12;
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;
  std::vector<std::thread> ts;
  for (int k = 0; k < threads; ++k)
    ts.emplace_back([&, k] {
      // Thread 1, for example, takes rounds 1, 5 and 9.
      for (int i = k; i < rounds; i += threads) {
        {
          std::unique_lock l(mu);
          cv.wait(l, [&] { return turn == i; });
        }
        struct timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[1] = t[0];
        // Moves the modification time i seconds ahead, so quick successive rounds still differ by
        // whole seconds.
        t[1].tv_sec += i;
        utimensat(AT_FDCWD, path.c_str(), t, 0);
        bool ok = wow::load(cache, path).has_value();
        wow::settle_snapshots(std::chrono::seconds(60));
        std::printf("reload %d thread %d ok=%d anon=%ld MB\n", i, k, ok, anon_kb() / 1024);
        std::fflush(stdout);
        {
          std::lock_guard l(mu);
          ++turn;
        }
        // Wakes every waiter, since notify_one could pick a thread whose turn it isn't and stall
        // the run.
        cv.notify_all();
      }
    });
  for (auto& t : ts) t.join();
  if (argc > 3) malloc_info(0, stderr);
}
