// Streamed answers: one easy handle on a multi handle of its own, driven by
// the reader's own waits. The multi handle is what lets another thread cut a
// wait short (curl_multi_wakeup); a plain easy transfer would sit in its
// poll until the next byte or the next progress tick.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>

#include "net/easy.h"
#include "net/net.h"

namespace net {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

// The longest single poll: a wait is re-checked against its deadline at
// least this often.
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

}  // namespace

struct Stream::State {
  Request request;  // libcurl reads the body from here while it sends
  Multi multi;
  Easy easy;
  HeaderList headers;
  HeaderList connect_to;
  char error[CURL_ERROR_SIZE] = {};

  std::vector<Header> response_headers;
  bool head_ready = false;
  bool head_given = false;
  Head head;
  std::string url;

  std::string pending;  // arrived, not given out yet
  std::string given;    // the chunk last given out
  bool done = false;
  CURLcode result = CURLE_OK;
  std::atomic<bool> woken{false};

  ~State() {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
    easy.reset();
    multi.reset();
  }
};

namespace {

// Header lines of every response; a status line starts a new one, and the
// empty line after a final (not 1xx) status ends the head. Lines after that
// (trailers) are not the head's.
size_t on_header(char* data, size_t, size_t n, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  if (s->head_ready) return n;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    s->response_headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (status_of(s->easy.get()) >= 200) s->head_ready = true;
    return n;
  }
  if (auto header = header_line(line)) s->response_headers.push_back(std::move(*header));
  return n;
}

size_t on_body(char* data, size_t, size_t n, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  s->head_ready = true;
  s->pending.append(data, n);
  return n;
}

Failure multi_failure(CURLMcode code) {
  return {FailureKind::Other, curl_multi_strerror(code)};
}

}  // namespace

Stream::Stream(std::unique_ptr<State> state) : s_(std::move(state)) {}

Stream::~Stream() = default;

std::expected<std::unique_ptr<Stream>, Failure> Stream::open(const Client& client,
                                                             Request request) {
  auto s = std::make_unique<State>();
  s->request = std::move(request);
  s->multi.reset(curl_multi_init());
  s->easy.reset(curl_easy_init());
  if (!s->multi || !s->easy)
    return std::unexpected(Failure{FailureKind::Other, "curl init failed"});
  auto headers = header_list(s->request.headers);
  if (!headers) return std::unexpected(Failure{FailureKind::Other, headers.error().text});
  s->headers = std::move(*headers);
  auto connect_to = connect_to_list(client.options().connect_to);
  if (!connect_to) return std::unexpected(Failure{FailureKind::Other, connect_to.error().text});
  s->connect_to = std::move(*connect_to);

  Options o(s->easy.get());
  set_common(o, client.options(), s->request, s->headers.get(), s->connect_to.get(), s->error);
  o.set(CURLOPT_FOLLOWLOCATION, 0L, "follow location")
      .set(CURLOPT_WRITEFUNCTION, on_body, "write function")
      .set(CURLOPT_WRITEDATA, s.get(), "write data")
      .set(CURLOPT_HEADERFUNCTION, on_header, "header function")
      .set(CURLOPT_HEADERDATA, s.get(), "header data");
  if (!o.failed().empty()) {
    return std::unexpected(Failure{FailureKind::Other, "libcurl refused the option " + o.failed()});
  }
  if (auto mc = curl_multi_add_handle(s->multi.get(), s->easy.get()); mc != CURLM_OK) {
    s->easy.reset();  // not on the multi handle: nothing to remove
    return std::unexpected(multi_failure(mc));
  }
  return std::unique_ptr<Stream>(new Stream(std::move(s)));
}

void Stream::wake() {
  s_->woken.store(true);
  curl_multi_wakeup(s_->multi.get());
}

const Head& Stream::head() const {
  return s_->head;
}

std::expected<Stream::Next, Failure> Stream::next(Clock::time_point deadline) {
  State& s = *s_;
  for (;;) {
    if (s.head_ready && !s.head_given) {
      s.head_given = true;
      s.url = effective_url(s.easy.get());
      s.head = {.status = static_cast<int>(status_of(s.easy.get())),
                .headers = s.response_headers,
                .content_length = declared_length(s.easy.get()),
                .url = s.url};
      return Next{.step = Step::Head};
    }
    if (!s.pending.empty()) {
      s.given.swap(s.pending);
      s.pending.clear();
      return Next{.step = Step::Chunk, .bytes = s.given};
    }
    if (s.done) {
      if (s.result != CURLE_OK) {
        return std::unexpected(
            Failure{transport_kind(s.result, s.request.url), failure_text(s.result, s.error)});
      }
      return Next{.step = Step::End};
    }
    if (s.woken.exchange(false)) return Next{.step = Step::Woken};

    const auto now = Clock::now();
    if (now >= deadline) {
      return std::unexpected(Failure{FailureKind::TimedOut, "nothing arrived in the time allowed"});
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int wait_ms =
        static_cast<int>(std::min<std::chrono::milliseconds>(left, kLongestPoll).count());
    if (auto mc = curl_multi_poll(s.multi.get(), nullptr, 0, wait_ms, nullptr); mc != CURLM_OK) {
      return std::unexpected(multi_failure(mc));
    }
    int running = 0;
    if (auto mc = curl_multi_perform(s.multi.get(), &running); mc != CURLM_OK) {
      return std::unexpected(multi_failure(mc));
    }
    int left_in_queue = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi.get(), &left_in_queue)) {
      if (msg->msg == CURLMSG_DONE) {
        s.done = true;
        s.result = msg->data.result;
        // A transfer that ended well has had its head, whatever came of it.
        if (s.result == CURLE_OK) s.head_ready = true;
      }
    }
  }
}

std::expected<void, Failure> Stream::read_head(Clock::time_point deadline) {
  for (;;) {
    auto got = next(deadline);
    if (!got) return std::unexpected(std::move(got.error()));
    // Whatever is not a wake is the head: it comes first.
    if (got->step != Step::Woken) return {};
  }
}

std::expected<std::string, Failure> Stream::read_body(Clock::time_point deadline, size_t cap) {
  std::string body;
  for (;;) {
    auto got = next(deadline);
    if (!got) return std::unexpected(std::move(got.error()));
    switch (got->step) {
      case Step::Chunk:
        if (got->bytes.size() > cap - body.size()) {
          return std::unexpected(Failure{FailureKind::TooLarge, "the body went over its cap"});
        }
        body.append(got->bytes);
        break;
      case Step::End:
        return body;
      case Step::Head:
      case Step::Woken:
        break;
    }
  }
}

}  // namespace net
