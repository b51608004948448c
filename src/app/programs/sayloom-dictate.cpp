// Dictates one recording from the command line.
#include <cstdio>

int main() {
  std::fprintf(stderr, "sayloom-dictate: the dictation pipeline is not built yet\n");
  return 1;
}
