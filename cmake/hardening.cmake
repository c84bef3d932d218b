# The hardening distributions build their packages with (Debian's and Fedora's defaults):
# checked libc calls, libstdc++'s own bounds and state checks, stack canaries and probes,
# indirect-branch markers, a position-independent executable and read-only relocations.
#
# vella_hardening  an interface library carrying the flags; the back end (vella) passes it
#                  on, so the launcher, the tests, their programs, the benchmarks and the
#                  fuzz targets all build with it. Libraries from the system keep theirs.
# VELLA_HARDENED   set when the whole set applies (no sanitizer, an optimised build):
#                  the build's own ELF check runs then.
#
# A sanitizer build keeps what its run-time works with: no _FORTIFY_SOURCE (its checked
# calls bypass the sanitizer's interceptors), the rest stays.

option(VELLA_HARDEN "Compile and link with the distributions' hardening flags" ON)

add_library(vella_hardening INTERFACE)
set(VELLA_HARDENED OFF)
if(NOT VELLA_HARDEN)
  return()
endif()

include(CheckPIESupported)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make a position-independent executable: ${pie_output}")
endif()

set(vella_sanitized OFF)
if(VELLA_TSAN OR VELLA_ASAN OR VELLA_FUZZ)
  set(vella_sanitized ON)
endif()

# libstdc++'s checks: an empty optional read, an index past the end, a front() of an empty
# container abort where they happen instead of reading whatever is there.
target_compile_definitions(vella_hardening INTERFACE _GLIBCXX_ASSERTIONS)
target_compile_options(vella_hardening INTERFACE -fstack-protector-strong -fstack-clash-protection)

# Indirect-branch tracking markers exist on x86 only; other targets spell it differently.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection VELLA_HAVE_CF_PROTECTION)
if(VELLA_HAVE_CF_PROTECTION)
  target_compile_options(vella_hardening INTERFACE -fcf-protection)
endif()

# _FORTIFY_SOURCE needs the optimiser's object sizes; any value a toolchain predefines is
# dropped first, so the two do not clash.
if(NOT vella_sanitized)
  target_compile_options(vella_hardening INTERFACE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>)
endif()

target_link_options(vella_hardening INTERFACE LINKER:-z,relro,-z,now LINKER:-z,noexecstack)

if(NOT vella_sanitized AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(VELLA_HARDENED ON)
endif()
