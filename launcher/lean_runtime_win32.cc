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

// The runtime's relocator patches the image's pseudo relocations, which the
// linker writes only for data imported from a DLL; the launcher imports
// functions alone, so its list is empty and the relocator, with the section
// walk and the messages behind it, stays out. Should a list ever appear,
// the launcher ends at once instead of running with unpatched addresses.
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__;
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__;
extern "C" void _pei386_runtime_relocator() {
  if (&__RUNTIME_PSEUDO_RELOC_LIST__ != &__RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}

// No floating-point library call of the launcher reports a domain error that
// it would want printed: the default handling stands.
struct _exception;
extern "C" int _matherr(_exception*) {
  return 0;
}

// The runtime's list of destructors for thread-local data, run as each
// thread ends, with its critical section: the launcher has one thread and
// no such data, so its TLS callback has nothing to do, and none of the list
// is linked.
extern "C" {
int _CRT_MT = 2;
}
extern "C" int __mingw_TLScallback(void*, unsigned long, void*) {
  return 1;
}
