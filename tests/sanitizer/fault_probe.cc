// Plants the fault its argument names on a path that then ends with status
// 1, the tool's "the work failed": "heap-overflow" writes one byte past a
// heap block, "undefined" overflows a signed integer, "leak" loses a block;
// "none" plants nothing. Built only in the sanitizer build, where each fault
// must end the program with the sanitizer's own status instead.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the leaked block until it is dropped, so that the compiler cannot
// leave the allocation out.
void* volatile leaked = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const char* fault = argc == 2 ? argv[1] : "";
  if (std::strcmp(fault, "heap-overflow") == 0) {
    char* bytes = static_cast<char*>(std::malloc(8));
    volatile size_t past = 8;
    bytes[past] = 1;
    std::free(bytes);
  } else if (std::strcmp(fault, "undefined") == 0) {
    volatile int largest = INT_MAX;
    largest = largest + argc;
  } else if (std::strcmp(fault, "leak") == 0) {
    leaked = std::malloc(64);
    leaked = nullptr;
  } else if (std::strcmp(fault, "none") != 0) {
    std::fputs("usage: fault_probe heap-overflow|undefined|leak|none\n", stderr);
    return 2;
  }
  std::fputs("fault_probe: the work failed\n", stderr);
  return 1;
}
