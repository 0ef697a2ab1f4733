#pragma once
// A stand-in for the user's browser: it plugs into the headless platform's
// URL opener and, on a thread of its own, visits every address the program
// opens: the maker's sign-in page, then (following the 302) the program's
// callback, recording the page it gets back. Variants behave like real
// browsers and pages that get in the way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/raw.h"
#include "platform/headless/headless.h"

namespace fakes {

class FakeBrowser {
 public:
  enum class Visit {
    Plain,        // the callback, at once
    IconFirst,    // an icon request on its own connection, then the callback
    SilentFirst,  // a connection that says nothing (a pre-connect), then the callback
    SplitHead,    // the callback's head in three pieces, 100 ms apart
    None,         // the user never signs in
  };

  // What a visit ended with: the page the program (or, without a redirect,
  // the maker) answered.
  struct Page {
    uint64_t seq = 0;  // fakes::next_seq() when it arrived
    std::string url;   // where the browser went: the callback, or the maker
    int status = 0;
    std::string body;
  };

  explicit FakeBrowser(platform::headless::Headless& platform, Visit visit = Visit::Plain);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  void visit(Visit v);
  // The `index`-th page (in arrival order), waiting for it until `limit`.
  std::optional<Page> page(size_t index = 0, std::chrono::milliseconds limit = 10s);
  std::vector<Page> pages() const;
  // Answers to the icon requests.
  std::vector<Answer> icon_answers() const;

 private:
  void open(const std::string& url);
  void run(std::string url, Visit visit);
  void record(Page page);

  platform::headless::Headless& platform_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Visit visit_;
  std::vector<Page> pages_;
  std::vector<Answer> icons_;
  std::vector<std::thread> threads_;
};

}  // namespace fakes
