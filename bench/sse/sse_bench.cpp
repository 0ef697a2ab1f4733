// Cutting a streamed answer into events, against a memchr scan of the same
// bytes in the same run: 4 MiB of events arriving in 16 KiB chunks (with
// LF and with CR LF line ends), and one 8 MiB block with no end in sight
// until the last chunk, where each search must go on where the last one
// stopped. For that block the search from the start after every chunk is
// timed too, to show what resuming saves.
//
// Usage: sse_bench [runs, default 7]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "../common/timing.h"
#include "ai/sse.h"

namespace {

constexpr size_t kChunk = 16 << 10;

// Responses-style delta events, `total` bytes or a little more.
std::string events(size_t total, std::string_view line_end) {
  std::string out;
  for (int i = 0; out.size() < total; ++i) {
    out += fmt::format(
        "event: response.output_text.delta{0}data: {{\"type\":\"response.output_text."
        "delta\",\"sequence_number\":{1},\"item_id\":\"msg_67a1c0d2e3f5\",\"output_"
        "index\":1,\"content_index\":0,\"delta\":\"some words of the answer\"}}{0}{0}",
        line_end, i);
  }
  return out;
}

// One event of `total` bytes: a data line that never ends until the end.
std::string one_block(size_t total) {
  std::string out = "data: \"";
  out.append(total - out.size() - 3, 'x');
  out += "\"\n\n";
  return out;
}

// The cutter, chunk by chunk; the number of blocks cut.
size_t cut(std::string_view body) {
  ai::Cutter cutter;
  size_t blocks = 0;
  for (size_t at = 0; at < body.size(); at += kChunk) {
    cutter.feed(body.substr(at, kChunk));
    while (cutter.next()) ++blocks;
  }
  return blocks + (cutter.rest().empty() ? 0 : 1);
}

// The anchor: every line feed found by memchr, chunk by chunk.
size_t scan(std::string_view body) {
  size_t found = 0;
  for (size_t at = 0; at < body.size(); at += kChunk) {
    const std::string_view chunk = body.substr(at, kChunk);
    const char* p = chunk.data();
    const char* end = p + chunk.size();
    while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++found;
      p = static_cast<const char*>(lf) + 1;
    }
  }
  return found;
}

// The block end searched for from the held bytes' start after every chunk.
size_t from_the_start(std::string_view body) {
  std::string held;
  size_t blocks = 0;
  for (size_t at = 0; at < body.size(); at += kChunk) {
    held.append(body.substr(at, kChunk));
    for (size_t end; (end = held.find("\n\n")) != std::string::npos;) {
      held.erase(0, end + 2);
      ++blocks;
    }
  }
  return blocks;
}

volatile size_t sink;

void row(std::string_view name, int runs, std::string_view body, bool also_from_start) {
  const double anchor = bench::best_of(runs, [&] { sink = scan(body); });
  const double cutter = bench::best_of(runs, [&] { sink = cut(body); });
  std::printf("%-34s memchr %8.3f ms   cutter %8.3f ms   ratio %6.2f\n", std::string(name).c_str(),
              anchor * 1e3, cutter * 1e3, cutter / anchor);
  if (also_from_start) {
    const double naive = bench::best_of(runs < 3 ? runs : 3, [&] { sink = from_the_start(body); });
    std::printf("%-34s memchr %8.3f ms   search from start %8.3f ms   ratio %8.2f\n", "",
                anchor * 1e3, naive * 1e3, naive / anchor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs < 1) {
    std::fprintf(stderr, "usage: sse_bench [runs]\n");
    return 2;
  }
  const std::string lf = events(size_t{4} << 20, "\n");
  const std::string crlf = events(size_t{4} << 20, "\r\n");
  const std::string block = one_block(size_t{8} << 20);
  std::printf("events cut from 16 KiB chunks, best of %d runs\n", runs);
  row("4 MiB of events, LF", runs, lf, false);
  row("4 MiB of events, CR LF", runs, crlf, false);
  row("one 8 MiB event", runs, block, true);
  return 0;
}
