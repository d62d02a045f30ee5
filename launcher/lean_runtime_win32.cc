// Replacements that keep libstdc++'s heavy machinery out of launcher.exe: the
// throwing operator new (with its exception, unwinder and demangler code) and
// the terminate path behind pure virtual calls. The launcher's code never
// relies on new throwing; allocation goes through malloc everywhere else.
#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
  return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

// A pure virtual call is a bug; end the process without the terminate path.
extern "C" void __cxa_pure_virtual() {
  std::abort();
}
