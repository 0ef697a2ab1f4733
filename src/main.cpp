#include <cstdio>

// The desktop shell is not built yet; until it is, the program says so
// instead of pretending to be the application.
int main() {
  std::fputs("quillory: the desktop application is not runnable yet in this build.\n", stderr);
  return 1;
}
