/*
 * Plays the browser's part in a sign-in. Each address the platform opens gets a thread, which
 * fetches the first page, takes the callback from its 302 and requests that in the way the chosen
 * visit asks. A thread ends by recording one page, also when a step fails, and page() waits for
 * these records. mu_ guards the visit, the lists and the threads.
 */
#include "fakes/browser.h"

#include "fakes/server.h"

namespace fakes {

namespace {

// "http://127.0.0.1:1234/path?query" -> port 1234 and "/path?query".
bool split_url(const std::string& url, int& port, std::string& target) {
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  const size_t slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  // atoi gives 0 for a port that is no number, which the last line refuses.
  port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
  target = url.substr(slash);
  return port > 0;
}

}  // namespace

FakeBrowser::FakeBrowser(platform::headless::Headless& platform, Visit visit)
    : platform_(platform), visit_(visit) {
  platform_.on_open_url([this](const std::string& url) { open(url); });
}

FakeBrowser::~FakeBrowser() {
  // The order matters: with the opener unplugged first, no new thread can start after the list is
  // taken below.
  platform_.on_open_url({});
  stop_ = true;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // Joined outside the lock, because a thread that is finishing needs mu_ to record its page.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void FakeBrowser::visit(Visit v) {
  std::lock_guard lock(mu_);
  visit_ = v;
}

void FakeBrowser::open(const std::string& url) {
  std::lock_guard lock(mu_);
  if (visit_ == Visit::None) return;
  // The visit is copied here, so a later visit() changes only addresses opened after it.
  threads_.emplace_back([this, url, v = visit_] { run(url, v); });
}

void FakeBrowser::run(std::string url, Visit visit) {
  // The maker's page, without following its redirect: the browser does that
  // itself below, the way the variants need.
  int port = 0;
  std::string target;
  // A page with status 0 means that no answer came or the address could not be visited.
  if (!split_url(url, port, target)) return record({.seq = next_seq(), .url = url});
  // Raw, so that the Location arrives as sent (httplib's client decodes
  // percent escapes in header values).
  auto got = raw_get(port, target);
  if (!got) return record({.seq = next_seq(), .url = url});
  if (got->status != 302) {
    return record({.seq = next_seq(), .url = url, .status = got->status, .body = got->body});
  }
  const std::string callback = header_of(*got, "Location").value_or("");
  if (!split_url(callback, port, target)) return record({.seq = next_seq(), .url = callback});

  // Declared out here so that the silent connection stays open until the callback has been
  // answered and run() returns.
  std::optional<Raw> silent;
  if (visit == Visit::IconFirst) {
    if (auto icon = raw_get(port, "/favicon.ico")) {
      std::lock_guard lock(mu_);
      icons_.push_back(*icon);
    }
  }
  if (visit == Visit::SilentFirst) silent.emplace(port);

  Raw raw(port);
  const std::string head = "GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nUser-Agent: FakeBrowser\r\nAccept: text/html\r\n\r\n";
  if (visit == Visit::SplitHead) {
    // A head of 100 bytes goes as 33, 33 and 34; the last piece takes whatever the division left
    // over.
    const size_t third = head.size() / 3;
    raw.send(head.substr(0, third));
    std::this_thread::sleep_for(100ms);
    raw.send(head.substr(third, third));
    std::this_thread::sleep_for(100ms);
    raw.send(head.substr(2 * third));
  } else {
    raw.send(head);
  }
  auto answer = raw.read_to_end(40s, &stop_);
  // Numbered after the read, so that seq marks the answer's arrival and not the request.
  Page page{.seq = next_seq(), .url = callback};
  if (answer) {
    const Answer a = parse_answer(*answer);
    page.status = a.status;
    page.body = a.body;
  }
  record(std::move(page));
}

void FakeBrowser::record(Page page) {
  std::lock_guard lock(mu_);
  pages_.push_back(std::move(page));
  cv_.notify_all();
}

std::optional<FakeBrowser::Page> FakeBrowser::page(size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Pages are only ever appended, so an index keeps its meaning; index 1 waits until two pages are
  // there.
  if (!cv_.wait_for(lock, limit, [&] { return pages_.size() > index; })) return std::nullopt;
  return pages_[index];
}

std::vector<FakeBrowser::Page> FakeBrowser::pages() const {
  std::lock_guard lock(mu_);
  return pages_;
}

std::vector<Answer> FakeBrowser::icon_answers() const {
  std::lock_guard lock(mu_);
  return icons_;
}

}  // namespace fakes
