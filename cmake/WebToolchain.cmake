# What the web page's WebAssembly module is built with, named once: Debian's
# clang 14 for wasm32-wasi, its linker, the C library and the C++ headers
# for that target. wasm32-wasi.cmake builds with them; the main build's
# tests ask qim_web_toolchain_missing whether they are all there.
set(QIM_WASM_CC clang-14)
set(QIM_WASM_CXX clang++-14)
set(QIM_WASM_SYSROOT /usr)

# qim_web_toolchain_missing(OUT): in OUT, for each part that is not
# installed, the Debian package that installs it.
function(qim_web_toolchain_missing out)
  find_program(qim_wasm_cxx ${QIM_WASM_CXX})
  find_program(qim_wasm_ld wasm-ld)
  file(GLOB builtins /usr/lib/llvm-14/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a)
  set(missing)
  if(NOT qim_wasm_cxx)
    list(APPEND missing clang)
  endif()
  if(NOT qim_wasm_ld)
    list(APPEND missing lld)
  endif()
  if(NOT EXISTS ${QIM_WASM_SYSROOT}/lib/wasm32-wasi/libc.a)
    list(APPEND missing wasi-libc)
  endif()
  if(NOT builtins)
    list(APPEND missing libclang-rt-14-dev-wasm32)
  endif()
  if(NOT EXISTS ${QIM_WASM_SYSROOT}/include/wasm32-wasi/c++/v1)
    list(APPEND missing libc++-14-dev-wasm32)
  endif()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()
