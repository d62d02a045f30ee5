// Replacements that keep libstdc++'s heavy machinery out of launcher.exe: the
// throwing operator new (with its exception, unwinder and demangler code) and
// the terminate path behind pure virtual calls; and the two pieces of the C
// runtime's start-up code that the launcher's own entry needs. The
// launcher's code never relies on new throwing; allocation goes through
// malloc everywhere else.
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

// The C runtime's start-up code (left out, see main_win32.cc) patches the
// image's pseudo relocations, which the linker writes only for data imported
// from a DLL; the launcher imports functions alone, so its list is empty.
// Should a list ever appear, the launcher ends at once instead of running
// with unpatched addresses.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__;
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__;
extern "C" void QuillmarCheckNoPseudoRelocations() {
  if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}

// The static constructors register their objects' destructors here; the C
// runtime DLL runs them from exit(), as the start-up code's own atexit did.
extern "C" int atexit(void (*function)()) {
  return _onexit(reinterpret_cast<_onexit_t>(function)) != nullptr ? 0 : -1;
}
