#include "files/files.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/fd.h"

namespace files {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// A mapping being read on this thread. The bus-error handler runs on the
// thread that touched the page, so a per-thread list is all it searches.
struct Guard {
  uintptr_t begin;
  uintptr_t end;  // page-rounded end of the mapping
  volatile sig_atomic_t torn;
  Guard* outer;
};

[[gnu::tls_model("initial-exec")]] thread_local Guard* guards = nullptr;

struct sigaction previous_handler {};
uintptr_t page_size = 4096;

// A page past the end of a file that shrank after it was mapped: map zeros
// over the rest of the mapping and let the read go on. Anything else is not
// ours and goes to whoever handled the signal before.
void on_bus_error(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard* g = guards; g != nullptr; g = g->outer) {
    if (at < g->begin || at >= g->end) continue;
    const uintptr_t page = at & ~(page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), g->end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      g->torn = 1;
      return;
    }
  }
  if ((previous_handler.sa_flags & SA_SIGINFO) != 0 && previous_handler.sa_sigaction != nullptr) {
    previous_handler.sa_sigaction(sig, info, context);
    return;
  }
  if (previous_handler.sa_handler != SIG_DFL && previous_handler.sa_handler != SIG_IGN) {
    previous_handler.sa_handler(sig);
    return;
  }
  // Returning re-runs the access, which now ends the process as usual.
  ::signal(SIGBUS, SIG_DFL);
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_handler);
  });
}

// Below this size a file is read into a buffer that the thread keeps: for
// a few pages, mapping costs more than the copy.
constexpr size_t kMapFrom = size_t{64} << 10;

std::expected<Read, std::error_code> read_small(const UniqueFd& fd,
                                                const std::function<void(std::string_view)>& use,
                                                size_t cap) {
  thread_local std::string buffer;
  buffer.clear();
  // Until the end rather than to the size: the file may grow while it is read.
  for (;;) {
    if (buffer.size() == buffer.capacity())
      buffer.reserve(std::max<size_t>(4096, buffer.size() * 2));
    const size_t used = buffer.size();
    buffer.resize(buffer.capacity());
    const ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
    buffer.resize(used + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (buffer.size() > cap)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  use(buffer);
  // A file that grew past the mapping size leaves no large buffer behind.
  if (buffer.capacity() > 2 * kMapFrom) std::string().swap(buffer);
  return Read::Whole;
}

}  // namespace

std::expected<Read, std::error_code> read_mapped(const std::filesystem::path& path,
                                                 const std::function<void(std::string_view)>& use,
                                                 size_t cap) {
  auto file = files::open_to_read(path, cap);
  if (!file) return std::unexpected(file.error());
  UniqueFd& fd = file->fd;
  const size_t size = file->size;
  if (size < kMapFrom) return read_small(fd, use, cap);

  install_handler_once();
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (mapped == MAP_FAILED) return std::unexpected(last_error());
  fd.reset();
  ::madvise(mapped, size, MADV_SEQUENTIAL);

  const auto begin = reinterpret_cast<uintptr_t>(mapped);
  Guard guard{begin, (begin + size + page_size - 1) & ~(page_size - 1), 0, guards};
  guards = &guard;
  struct Unmap {
    Guard& guard;
    void* at;
    size_t size;
    ~Unmap() {
      guards = guard.outer;
      ::munmap(at, size);
    }
  } unmap{guard, mapped, size};
  use(std::string_view(static_cast<const char*>(mapped), size));
  return guard.torn != 0 ? Read::Torn : Read::Whole;
}

}  // namespace files
