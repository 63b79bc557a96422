// A small program the encoder tests run as an encoder in place of lame, for the ways a real
// encoder ends: it reads some input and exits with a status, never reads, or ignores SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "read-exit" && argc == 4) {
    // Reads that many bytes of stdin, then exits with the status.
    long left = std::atol(argv[2]);
    char buf[4096];
    while (left > 0) {
      const ssize_t n = read(0, buf, sizeof buf < size_t(left) ? sizeof buf : size_t(left));
      if (n <= 0) break;
      left -= n;
    }
    return std::atoi(argv[3]);
  }
  if (mode == "complain") {
    // Writes a few lines to stderr (the last without a line end) and fails.
    for (int i = 1; i <= 12; ++i)
      std::fprintf(stderr, "line %d\n", i);
    std::fprintf(stderr, "cannot encode: bad sample rate");
    return 2;
  }
  if (mode == "stall" || mode == "ignore-term") {
    // Never reads stdin; "ignore-term" also survives SIGTERM. "ready" tells the test it is set.
    if (mode == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    std::fprintf(stderr, "ready\n");
    std::fflush(stderr);
    for (int i = 0; i < 600; ++i)
      usleep(100000);
    return 0;
  }
  std::fprintf(stderr, "usage: %s read-exit BYTES STATUS | complain | stall | ignore-term\n", argv[0]);
  return 64;
}
