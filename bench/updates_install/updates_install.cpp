// What the proof of a new program costs an install: this build's own
// program, made into a release as a release is made (its debug
// information stripped, gzip-compressed), installed over a copy of itself.
// The whole install (inflate, header check, durable write, the proof, the
// rename) is measured beside the proof alone on the same file, alternated,
// best of five each.
//
// Usage: updates_install [program, default this build's quillory]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/folder.h"
#include "../common/timing.h"
#include "archive/archive.h"
#include "config/config.h"
#include "files/files.h"
#include "updates/executable.h"

namespace {

namespace fs = std::filesystem;

// The program without its debug information, as a release ships it.
std::string stripped(const fs::path& program, const fs::path& work) {
  const fs::path out = work / "release";
  const std::string command =
      std::string(QY_OBJCOPY) + " --strip-debug '" + program.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) std::abort();
  auto bytes = files::read_all(out, updates::PROGRAM_CAP);
  if (!bytes) std::abort();
  fs::remove(out);
  return *bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(QY_QUILLORY);
  bench::Folder work;
  const std::string release = stripped(program, work.path);
  auto bundle = archive::gzip(release);
  if (!bundle) std::abort();
  const updates::Proof proof{.version = std::string(config::VERSION)};
  const fs::path exe = work.path / "quillory";

  double install = 1e300;
  double proof_alone = 1e300;
  for (int run = 0; run < 5; ++run) {
    std::ofstream(exe, std::ios::binary | std::ios::trunc) << release;
    fs::permissions(exe, fs::perms(0755));
    install = std::min(install, bench::best_of(1, [&] {
                         if (auto done = updates::replace_executable(exe, *bundle, proof); !done) {
                           std::fprintf(stderr, "install: %s\n", done.error().text.c_str());
                           std::abort();
                         }
                       }));
    proof_alone = std::min(proof_alone, bench::best_of(1, [&] {
                             if (!updates::prove_program(exe, proof)) std::abort();
                           }));
  }
  std::printf("release: %.1f MiB program, %.1f MiB bundle\n",
              static_cast<double>(release.size()) / (1024 * 1024),
              static_cast<double>(bundle->size()) / (1024 * 1024));
  std::printf("whole install:         %8.1f ms\n", install * 1e3);
  std::printf("of which the proof:    %8.1f ms (%.0f%%)\n", proof_alone * 1e3,
              100 * proof_alone / install);
  std::printf("install without proof: %8.1f ms\n", (install - proof_alone) * 1e3);
  std::printf("the proof adds:        %8.1f ms (aim: under 1000 ms)\n", proof_alone * 1e3);
  return 0;
}
